// From a guest's sample bytes to the messages on the host's channel.

#include "src/common/JsonWriter.h"
#include "tests/src/data/PipelineFixture.h"

namespace {

using sandbox::kSecondNs;
using testing::Contains;
using testing::IsSupersetOf;
using testing::Pair;
using Members = std::map<std::string, std::string>;

// Drops the first line feed, and spells out "$WEB" and the "$" that marks a trailing space.
std::string Listing(std::string text) {
  // The names have to be filled in before the dollar signs are erased, or "WEB" would be left
  // standing. The text must begin with a line feed, because its first character is dropped
  // whatever it is.
  for (size_t at; (at = text.find("$WEB")) != std::string::npos;) text.replace(at, 4, kWeb);
  std::erase(text, '$');
  return text.substr(1);
}

// The tests share one pattern: Start sets the configuration, a pod's Exec, Connect, Open or Emit
// feeds guest records in, Run lets a number of seconds pass, and SentItemOf picks the item of one
// pid from what reached the host. An event is held for a while before it goes out, so a Run that
// is too short shows up as a missing item and not as a wrong one.
class EventMessagesTest : public PipelineFixture {
 protected:
  // The container's init starts a shell, which starts curl as pid 11.
  static void RunCurl(TestPod& pod) {
    pod.Exec({.pid = 9, .ppid = 5, .argv = {"tini", "--"}, .container_id = kWeb, .init_pid = 9});
    pod.Exec({.pid = 10,
              .ppid = 9,
              .argv = {"bash"},
              .comm = "shell",
              .container_id = kWeb,
              .init_pid = 9,
              .start_ns = 200 * kSecondNs});
    // The ids are chosen to differ from each other so that mixed-up members show: uid 1000 against
    // euid 0, gid 100 against egid 77, and 2 and 3 for the owner of the file. Group 77 has no name
    // in the expected listing.
    pod.Exec({.pid = 11,
              .ppid = 10,
              .argv = {"curl", "-s"},
              .comm = "fetch",
              .cwd = "/srv",
              .container_id = kWeb,
              .init_pid = 9,
              .uid = 1000,
              .gid = 100,
              .euid = 0,
              .egid = 77,
              .tty = "pts0",
              .sid = 8,
              .start_ns = kCurlStart,
              .time_ns = 990 * kSecondNs + 999'999'999,
              .file = {.mode = 0104751, .uid = 2, .gid = 3}});
  }

  // Connect and Open calls that concern curl repeat this start time, so that they name the same
  // process as its exec and not merely the same pid.
  static constexpr uint64_t kCurlStart = 300 * kSecondNs;
};

TEST_F(EventMessagesTest, ProcessEventMemberByMember) {
  Start({{"vexa_proc_chain", "1"}});
  RunCurl(AddPod());
  Run(8);

  const SentItem event = SentItemOf(kProcType, 11);
  EXPECT_EQ(event.obj_id, "obj-pod");
  EXPECT_EQ(host_.Sent(kProcType).at(0).priority, MsgPriority::kMedium);
  // Times in the sample count from the guest's boot, here 21:56:40: 300 s give stime 22:01:40 and
  // 990 s give event_time 22:13:10, with the fraction kept in raw_ts alone. Delta_t1 is receipt
  // minus event, 22:13:20 - 22:13:10 = 10, and delta_t2 is report minus receipt, 22:13:26 -
  // 22:13:20 = 6. Mode 0104751 is the set-user-ID bit with 0751, spelled as an s in front of
  // rwxr-x--x.
  EXPECT_EQ(event.listing, Listing(R"(
CCP=N/A
log_match=0
cmd_chain=[{"9":"tini -- "},{"10":"bash "},{"11":"curl -s "}]
cmd_chain_limit=
cmd_index=N/A
cmdline=curl -s $
comm=fetch
container_id=$WEB
container_instanceid=
container_procpath_type=
container_type=
containerhostname=web-0
containerid=$WEB
containerimageid=sha256:ab
containerimagename=shop:1
containermip=10.0.0.2
containername=web
containerpid=0
containersid=0
current_process_id=
cwd=/srv
data_complete=1
delta_t1=10
delta_t2=6
dockerfilepath=/containers/$WEB/rootfs/usr/bin/curl
egroupid=77
egroupname=N/A
euid=0
eusername=root
event_time=2023-11-14 22:13:10
file_hash=
filename=curl
filepath=/usr/bin/curl
groupid=100
groupname=users
integrity_level=
is_filepath_right=
is_parent_right=
k8sclusterid=N/A
k8snamespace=N/A
k8snodeid=N/A
k8snodename=N/A
k8spodname=N/A
mnt_ns_id=
ogid=3
ogidname=daemon
origin_name=
ouid=2
ouidname=bin
param_limit=false
parent_file_hash=
parent_real_start_time=
pcmdline=bash $
pcomm=shell
perm=srwxr-x--x
pfilename=bash
pfilepath=/usr/bin/bash
pid=11
pid_ns_id=
ppid=10
pstime=2023-11-14 22:00:00
raw_cpu=0
raw_ts=990999999999
real_start_time=
recv_time=2023-11-14 22:13:20
report_time=2023-11-14 22:13:26
sid=8
srv_cmd=tini -- $
srv_comm=tini
srv_pid=9
stime=2023-11-14 22:01:40
time=2023-11-14 22:13:10
tty=pts0
uid=1000
user_ns_id=
username=alice
cmd_chain_index=0
seq=#3
)"));
  // The three execs of RunCurl are counted, and curl, as the last of them, has the number #3.
  EXPECT_THAT(standin::CollectReport().metrics,
              IsSupersetOf(Members{{"kata_proc_send_count", "3"},
                                   {"kata_proc_valid_send", "3"},
                                   {"kata_proc_list_drop", "0"},
                                   {"kata_proc_total_num", "3"}}));
}

TEST_F(EventMessagesTest, ConnectionEventMemberByMember) {
  Start({{"vexa_proc_chain", "1"}});
  TestPod& pod = AddPod();
  RunCurl(pod);
  // Lets the process records be taken in before the connection refers to them.
  Run(1);
  // The small time_ns shows which members use it: raw_ts repeats 12345 unchanged, while time is
  // the host's own, 22:13:20 plus the second that has just run.
  pod.Connect({.pid = 11, .start_ns = kCurlStart, .time_ns = 12345});
  Run(2);

  const SentItem event = SentItemOf(kNetType, 11);
  EXPECT_EQ(event.obj_id, "obj-pod");
  EXPECT_EQ(event.listing, Listing(R"(
cmd_chain=[{"9":"tini -- "},{"10":"bash "},{"11":"curl -s "}]
container_hostname=web-0
container_id=$WEB
container_image_id=sha256:ab
container_image_name=shop:1
container_instanceid=
container_mip=10.0.0.2
container_name=web
container_pid=0
container_sid=0
container_type=
cwd=/srv
data_complete=1
delta_t1=
delta_t2=
dir=out
docker_proc_path=/containers/$WEB/rootfs/usr/bin/curl
dst_ip=192.0.2.1
dst_port=443
event_time=
file_hash=
k8s_cluster_id=N/A
k8s_namespace=N/A
k8s_node_id=N/A
k8s_node_name=N/A
k8s_pod_name=N/A
parent_file_hash=
parent_real_start_time=
pfilename=/usr/bin/bash
pid=11
ppid=10
proc_cmdline=curl -s $
proc_name=curl
proc_path=/usr/bin/curl
proc_stime=2023-11-14 22:01:40
proto=tcp
pstime=2023-11-14 22:00:00
raw_cpu=18446744073709551615
raw_ts=12345
real_start_time=
recv_time=
report_time=
sid=8
src_ip=10.0.0.2
src_port=40000
srv_cmd=tini -- $
srv_comm=tini
srv_pid=9
status=5
time=2023-11-14 22:13:21
tty=pts0
uid=1000
username=alice
log_match=0
CCP=N/A
cmd_chain_index=N/A0
)"));
  EXPECT_THAT(standin::CollectReport().metrics,
              IsSupersetOf(Members{{"kata_tcp_send_count", "1"}, {"kata_tcp_valid_send", "1"}}));
}

TEST_F(EventMessagesTest, FileEventMemberByMember) {
  Start({{"vexa_proc_chain", "1"}});
  TestPod& pod = AddPod();
  RunCurl(pod);
  pod.Open({.pid = 10, .path = "/etc/profile", .start_ns = 200 * kSecondNs});
  // The path is relative, so file_path is put together from the container's root on the node, the
  // working directory /srv and out/page, while container_inner_path repeats it as given. The flag
  // has its top bit set and must come out unsigned: 0x80000041 is 2147483648 + 65 = 2147483713.
  pod.Open({.pid = 11, .path = "out/page", .flag = 0x80000041, .start_ns = kCurlStart});
  Run(33);

  const SentItem event = SentItemOf(kFileType, 11);
  EXPECT_EQ(event.obj_id, "obj-pod");
  EXPECT_EQ(event.listing, Listing(R"(
log_match=0
CCP=N/A
cmd_chain=[{"9":"tini -- "},{"10":"bash "},{"11":"curl -s "}]
cmdline=curl -s $
container_hostname=web-0
container_id=$WEB
container_image_id=sha256:ab
container_image_name=shop:1
container_inner_path=out/page
container_instanceid=
container_mip=10.0.0.2
container_name=web
container_type=
event=["open"]
event_time=2023-11-14 22:13:20
file_path=/containers/$WEB/rootfs/srv/out/page
flag=2147483713
host_bind_path=
k8s_cluster_id=
k8s_namespace=
k8s_node_id=
k8s_node_name=
k8s_pod_name=
old_file_path=
pfilename=/usr/bin/bash
pid=11
ppid=10
proc_path=/usr/bin/curl
proc_stime=2023-11-14 22:01:40
pstime=2023-11-14 22:00:00
sid=8
srv_cmd=tini -- $
srv_comm=tini
srv_pid=9
time=1700000000.0001
username=
cmd_chain_index=0
)"));
}

TEST_F(EventMessagesTest, ProcessOfWhichOnlyTheCommandLineCame) {
  Start();
  // The byte 0xff cannot occur in UTF-8. It has to be replaced by U+FFFD, or the message would not
  // be valid JSON text.
  AddPod().Emit(sandbox::CmdlineRecord({.pid = 7, .argv = {"ls\xff"}}));
  Run(8);

  const SentItem event = SentItemOf(kProcType, 7);
  // With one record of the several that an exec normally brings, the event is still sent after the
  // wait, marked with data_complete 0. The ppid, srv_pid and delta_t1 fall back to 0, whereas the
  // members listed below, uid and sid among them, read N/A.
  EXPECT_THAT(event.members, IsSupersetOf(Members{{"cmdline", "ls\uFFFD "},
                                                  {"data_complete", "0"},
                                                  {"ppid", "0"},
                                                  {"srv_pid", "0"},
                                                  {"delta_t1", "0"}}));
  for (const char* name :
       {"time",      "sid",        "cwd",       "uid",      "euid",       "groupid",  "egroupid",
        "ouid",      "ogid",       "username",  "ouidname", "eusername",  "ogidname", "groupname",
        "tty",       "egroupname", "perm",      "stime",    "event_time", "filepath", "recv_time",
        "pfilepath", "pstime",     "cmd_chain", "srv_cmd",  "containerid"}) {
    EXPECT_EQ(event[name], "N/A") << name;
  }
  EXPECT_TRUE(host_.Logged(Level::kWarn, "ExtInfo == NULL, pid: 7, kataId: pod"));
}

TEST_F(EventMessagesTest, ProcessWhosePathNeverCameHasNoNodePath) {
  Start();
  TestPod& pod = AddPod();
  const sandbox::ExecSample exec{.pid = 7, .argv = {"ls"}, .container_id = kWeb};
  // The record with the path of the executable is left out on purpose; the others are enough to
  // identify the process and its container.
  for (const auto encode : {sandbox::BasicInfoRecord, sandbox::CmdlineRecord, sandbox::CwdRecord}) {
    pod.Emit(encode(exec));
  }
  // Leaves time for the container's data to be filled into the process's record, which the
  // connection then reads.
  Run(14);
  // Made after the record was enriched, so it takes the container from the record.
  pod.Connect({.pid = 7});
  Run(8);

  // The container is known, but without a path there is nothing to put behind its root, so the
  // node path reads N/A instead of ending at rootfs.
  EXPECT_THAT(SentItemOf(kProcType, 7).members,
              IsSupersetOf(Members{
                  {"containername", "web"}, {"filepath", "N/A"}, {"dockerfilepath", "N/A"}}));
  EXPECT_THAT(SentItemOf(kNetType, 7).members,
              IsSupersetOf(Members{
                  {"container_name", "web"}, {"proc_path", "N/A"}, {"docker_proc_path", "N/A"}}));
}

TEST_F(EventMessagesTest, ProcessWhoseContainerAndNamesAreUnknown) {
  Start();
  // Set before the pod is added, so that no question about users or containers is ever answered.
  guests_answer_ = false;
  AddPod().Exec({.pid = 7, .ppid = 6, .argv = {"ls"}, .container_id = kUnknownContainer});
  Run(8);

  // What the samples carry is there, such as the ids and the permissions. What has to be asked for
  // is N/A: even uid 0 gets no name, because root too is looked up in the guest's own user list.
  EXPECT_THAT(SentItemOf(kProcType, 7).members,
              IsSupersetOf(Members{{"container_id", kUnknownContainer},
                                   {"containername", "N/A"},
                                   {"dockerfilepath", "N/A"},
                                   {"ppid", "6"},
                                   {"uid", "0"},
                                   {"username", "N/A"},
                                   {"perm", "rwxr-xr-x"}}));
}

TEST_F(EventMessagesTest, ConnectionsOfProcessesThatNoSampleToldOf) {
  Start();
  TestPod& pod = AddPod();
  // Pid 20 exists only in the guest's /proc, as a child of pid 1 in the web container. Pid 21 is
  // found nowhere.
  pod.AddToProc(20, 1, "sshd", kWeb);
  pod.Connect({.pid = 20});
  pod.Connect({.pid = 21});
  // A connection from loopback to loopback is not reported: the two items counted at the end
  // belong to 20 and 21.
  pod.Connect({.pid = 22, .source = "127.0.0.1", .destination = "127.0.0.1"});

  // Only the one that the guest could tell of is complete; the other waits.
  Run(2);
  EXPECT_EQ(SentItems(kNetType).size(), 1u);
  // The command line, the path and the container come from /proc. The uid and sid stay -1, and
  // ppid stays N/A although the entry names a parent.
  EXPECT_THAT(
      SentItemOf(kNetType, 20).members,
      IsSupersetOf(Members{{"proc_cmdline", "sshd -d"},
                           {"proc_path", "/sbin/sshd"},
                           {"docker_proc_path", "/containers/" + kWeb + "/rootfs/sbin/sshd"},
                           {"container_name", "web"},
                           {"proc_name", "sshd"},
                           {"data_complete", "1"},
                           {"uid", "-1"},
                           {"sid", "-1"},
                           {"ppid", "N/A"}}));
  // By now the wait for pid 21 is over, and its connection goes out with data_complete 0.
  Run(8);
  EXPECT_EQ(SentItems(kNetType).size(), 2u);
  EXPECT_THAT(SentItemOf(kNetType, 21).members, IsSupersetOf(Members{{"proc_path", "N/A"},
                                                                     {"container_id", "N/A"},
                                                                     {"data_complete", "0"},
                                                                     {"srv_cmd", "N/A"},
                                                                     {"srv_pid", "0"}}));
  // Looking a process up for a connection must not make a process event of it.
  EXPECT_THAT(SentItems(kProcType), testing::IsEmpty());
  // Both connections count as sent, but only the complete one of pid 20 counts as valid.
  EXPECT_THAT(standin::CollectReport().metrics,
              IsSupersetOf(Members{{"kata_tcp_send_count", "2"}, {"kata_tcp_valid_send", "1"}}));
}

TEST_F(EventMessagesTest, FileEventPaths) {
  Start();
  TestPod& pod = AddPod();
  pod.Exec({.pid = 1, .argv = {"a"}, .cwd = "/srv"});
  pod.Exec({.pid = 2, .argv = {"b"}, .cwd = "/srv"});
  // This process names a container that cannot be resolved, so there is no root under which to
  // place its path.
  pod.Exec({.pid = 3, .ppid = 8, .argv = {"c"}, .cwd = "/srv", .container_id = kUnknownContainer});
  pod.Open({.pid = 1, .path = "a.txt"});
  // With dfd 5 the path is relative to an open directory and not to the working directory. Which
  // directory that is cannot be told from the event, so b.txt must not be joined to /srv.
  pod.Open({.pid = 2, .path = "b.txt", .dfd = 5});
  pod.Open({.pid = 3, .path = "c.txt"});
  pod.Open({.pid = 4, .path = "d.txt"});
  pod.Exec({.pid = 5, .argv = {"e"}, .cwd = "/srv", .container_id = kWeb});
  pod.Exec({.pid = 6, .argv = {"f"}, .cwd = "/srv", .container_id = kWeb});
  pod.Open({.pid = 5, .path = "e.txt"});
  pod.Open({.pid = 6, .path = "f.txt", .dfd = 5});
  Run(33);

  // Pid 1 has no container, so its path is just cwd and name, /srv/a.txt. Pid 5 has one, and the
  // same join goes under the container's root. Where a part is missing, as for pids 2, 3, 4 and 6,
  // the path stays as the guest gave it, since a wrong guess would point at another file.
  const std::pair<uint32_t, Members> expected[] = {
      {1, {{"file_path", "/srv/a.txt"}, {"flag", "-2"}, {"container_id", ""}}},
      {2, {{"file_path", "b.txt"}, {"srv_cmd", "N/A"}, {"srv_pid", "0"}}},
      {3,
       {{"file_path", "c.txt"},
        {"container_id", kUnknownContainer},
        {"container_inner_path", ""},
        {"ppid", "8"}}},
      // No record at all.
      {4,
       {{"file_path", "d.txt"}, {"cmdline", "N/A"}, {"ppid", "N/A"}, {"sid", ""}, {"srv_pid", ""}}},
      {5,
       {{"file_path", "/containers/" + kWeb + "/rootfs/srv/e.txt"},
        {"container_inner_path", "e.txt"}}},
      // Only an absolute path has a place under the container's root.
      {6, {{"file_path", "f.txt"}, {"container_inner_path", "f.txt"}, {"container_name", "web"}}},
  };
  for (const auto& [pid, members] : expected) {
    EXPECT_THAT(SentItemOf(kFileType, pid).members, IsSupersetOf(members));
  }
}

TEST_F(EventMessagesTest, ServiceProcessThatStartedBeforeMonitoringIsReadFromTheGuestOnce) {
  Start({{"vexa_proc_chain", "1"}});
  TestPod& pod = AddPod();
  pod.AddToProc(50, 1, "cron");
  // Two children for each parent show whether a lookup is remembered. Parent 50 is in /proc and 60
  // is not, and the failed lookup has to be remembered as well. Reading two files for each of four
  // children would make 8 reads, not the 4 expected at the end.
  pod.Exec({.pid = 51, .ppid = 50, .argv = {"job"}});
  pod.Exec({.pid = 52, .ppid = 50, .argv = {"job"}});
  pod.Exec({.pid = 61, .ppid = 60, .argv = {"orphan"}});
  pod.Exec({.pid = 62, .ppid = 60, .argv = {"orphan"}});
  Run(8);

  // Only the four execs make events. The parent 50, read from /proc, appears in the chains of its
  // children but is not reported itself.
  EXPECT_EQ(SentItems(kProcType).size(), 4u);
  EXPECT_THAT(SentItemOf(kProcType, 52).members,
              IsSupersetOf(Members{{"cmd_chain", R"([{"50":"cron -d"},{"52":"job "}])"},
                                   {"srv_cmd", "cron -d"},
                                   {"srv_comm", "cron"},
                                   {"srv_pid", "50"}}));
  // Of pid 60 nothing but the number is known, from the ppid of its children, so srv_pid is given
  // and the text is N/A.
  EXPECT_THAT(SentItemOf(kProcType, 62).members,
              IsSupersetOf(Members{{"srv_cmd", "N/A"}, {"srv_pid", "60"}}));
  // A command line and a name for each of the two.
  EXPECT_EQ(pod.files->reads(), 4);
}

// Escaped, the shell's control bytes make six times as much text, and its child carries them in
// three members.
TEST_F(EventMessagesTest, LongCommandLineIsShortenedSoThatNoEventIsLost) {
  // The suffix in the rule ends with a space because a command line is built with a space after
  // each argument, the last one included. The rule can match only if it is tested before the text
  // is shortened, since "tail" is the very end of it.
  Start({{"vexa_proc_chain", "1"}, {"proc_filter", "1"}},
        R"(<PROCCHAIN><PROC><STATIC_WHITELIST><RULELIST OP="AND" RULEID="7">)"
        R"(<RULE FIELD="cmdline" MATCH="SUFFIX">tail </RULE>)"
        R"(</RULELIST></STATIC_WHITELIST></PROC></PROCCHAIN>)");
  TestPod& pod = AddPod();
  const std::string controls(8000, '\x01');
  // A child of pid 1, which makes this shell the service process of its child as well as its
  // parent. That is how the long text gets into srv_cmd and pcmdline of pid 11.
  pod.Exec({.pid = 10, .ppid = 1, .argv = {"sh", controls + "tail"}});
  pod.Exec({.pid = 11, .ppid = 10, .argv = {"curl", "http://evil.example/x"}});
  pod.Connect({.pid = 11});
  pod.Open({.pid = 11, .path = "/etc/hosts"});
  Run(33);

  // The rules saw the whole text, of which the server gets only the beginning.
  const SentItem shell = SentItemOf(kProcType, 10);
  // At level 1 a whitelisted event is still sent, and S7 names the rule that matched the uncut
  // text.
  EXPECT_EQ(shell["cmd_chain_index"], "S7");
  // What follows the three characters "sh ". If the cut had split an escape sequence, the
  // comparison below would not find pure control bytes.
  const size_t kept = shell["cmdline"].size() - 3;
  EXPECT_EQ(shell["cmdline"], "sh " + std::string(kept, '\x01'));
  EXPECT_GT(kept, 1000u);

  const std::pair<const char*, std::vector<std::string>> children[] = {
      {kProcType, {"pcmdline", "srv_cmd", "cmd_chain"}},
      {kNetType, {"srv_cmd", "cmd_chain"}},
      {kFileType, {"srv_cmd", "cmd_chain"}},
  };
  // The child's own short command line has to arrive whole: room is taken from the long texts, not
  // from each text alike.
  for (const auto& [type, shortened] : children) {
    const SentItem child = SentItemOf(type, 11);
    const std::string cmdline = type == kNetType ? "proc_cmdline" : "cmdline";
    EXPECT_EQ(child[cmdline], "curl http://evil.example/x ") << type;
    for (const std::string& name : shortened) {
      // The chain is JSON inside a string and holds the control byte already escaped, so it begins
      // differently from the two plain texts.
      EXPECT_THAT(child[name], testing::AnyOf(testing::StartsWith("sh \x01"),
                                              testing::StartsWith(R"([{"10":"sh \u0001)")))
          << type << " " << name;
      EXPECT_THAT(child[name], testing::Not(testing::HasSubstr("tail"))) << type << " " << name;
    }
    for (const auto& message : host_.Sent(type)) EXPECT_LE(message.payload.size(), 39936 + 2);
  }
  EXPECT_EQ(standin::ExceptionValue("vexa_drop_msg"), 0u);
  // The process event of the shell and the three events of its child, one of each kind.
  EXPECT_EQ(standin::ExceptionValue("vexa_cut_msg"), 4u);
}

// The names of the members alone take more than 500 bytes, so cutting the values cannot make the
// event fit. It is counted as dropped and not also as cut.
TEST_F(EventMessagesTest, EventThatNoShorteningCanFitIsDropped) {
  Start({{"vexa_max_msg_size", "500"}});
  AddPod().Exec({.pid = 10, .ppid = 1, .argv = {"sh", std::string(8000, 'x')}});
  Run(8);

  EXPECT_TRUE(host_.Sent(kProcType).empty());
  EXPECT_EQ(standin::ExceptionValue("vexa_drop_msg"), 1u);
  EXPECT_EQ(standin::ExceptionValue("vexa_cut_msg"), 0u);
}

// The limit under which `item` leaves `room` bytes for the named members, all else kept.
size_t LimitLeaving(const SentItem& item, const std::vector<std::string>& members, size_t room) {
  // Starts from the size of the whole item and takes off the named values as they are written. An
  // item of 3000 bytes whose one named value takes 2008 gives 992, and with a room of 8 the limit
  // is 1000.
  size_t size = item.size;
  for (const std::string& name : members) size -= JsonWriter::ValueSize(item[name]);
  return size + room;
}

// Tests that lower the limit set it back to this value, so it must agree with the limit that
// applies when vexa_max_msg_size is not configured.
constexpr char kDefaultMaxMsgSize[] = "39936";

// A text is never cut shorter than one character takes, escaped and quoted. Every other text that
// this item could shorten is shorter than that already.
TEST_F(EventMessagesTest, NoTextIsCutShorterThanEightBytes) {
  Start();
  TestPod& pod = AddPod();
  // Runs until the event has left, so each process is sent under the limit that was in force when
  // it started.
  const auto exec = [&](uint32_t pid) {
    pod.Exec({.pid = pid, .ppid = 1, .argv = {"/a", std::string(2000, 'x')}});
    Run(8);
  };
  exec(10);
  // Sent under the default limit, this item gives the size to calculate from. The pids 10, 11 and
  // 12 have equally many digits, so the items of the later ones differ from it in length by their
  // cmdline alone.
  const SentItem whole = SentItemOf(kProcType, 10);

  struct Case {
    uint32_t pid;
    size_t room;
    const char* cmdline;  // null: dropped
  };
  // Room 8 holds two quotes and six characters, which is exactly "/a xxx". Room 7 is below the
  // minimum, so nothing may be cut to it and the whole event is dropped.
  for (const Case& at : {Case{11, 8, "/a xxx"}, Case{12, 7, nullptr}}) {
    SCOPED_TRACE(at.room);
    const size_t limit = LimitLeaving(whole, {"cmdline"}, at.room);
    Reconfigure({{"vexa_max_msg_size", std::to_string(limit)}});
    exec(at.pid);
    const std::vector<SentItem> items = SentItems(kProcType);
    // Searched by hand because for pid 12 the right outcome is that there is no item.
    const bool sent = std::any_of(items.begin(), items.end(), [&](const SentItem& item) {
      return item["pid"] == std::to_string(at.pid);
    });
    ASSERT_EQ(sent, at.cmdline != nullptr);
    if (sent) {
      const SentItem cut = SentItemOf(kProcType, at.pid);
      EXPECT_EQ(cut["cmdline"], at.cmdline);
      EXPECT_LE(cut.size, limit);
    }
  }
  EXPECT_EQ(standin::ExceptionValue("vexa_cut_msg"), 1u);
  EXPECT_EQ(standin::ExceptionValue("vexa_drop_msg"), 1u);
}

// Process 12 and its twin 13 are children of 11, a child of 10, a child of the service process 9,
// all in the web container. The user and the group numbered 1001 have long names.
struct Family {
  static constexpr uint32_t kLongNamedId = 1001;

  void ExecAncestors(TestPod& pod) const {
    pod.Exec(service);
    pod.Exec(grandparent);
    if (parent_in_proc.empty()) return pod.Exec(parent);
    // AddToProc gives the entry a command line of its own, so the file with the long argument list
    // has to be set after it.
    pod.AddToProc(parent.pid, grandparent.pid, "a", kWeb);
    std::string arguments;
    // In /proc/<pid>/cmdline each argument ends with a NUL. The 400 arguments "a" make 800 bytes
    // here and 800 characters once the NULs have become spaces.
    for (const std::string& argument : parent_in_proc) arguments += argument + '\0';
    pod.files->SetFile("/proc/" + std::to_string(parent.pid) + "/cmdline", {arguments});
  }

  // The child is a copy with another pid, so 12 and 13 send the same texts and their items can be
  // compared member by member.
  void ExecChild(TestPod& pod, uint32_t pid) const {
    sandbox::ExecSample exec = child;
    exec.pid = pid;
    if (parent_in_proc.empty()) return pod.Exec(exec);
    // The fork and the records that follow carry the same seq. Using the pid keeps the numbers of
    // the twins apart.
    pod.Fork({.pid = pid, .ppid = parent.pid, .seq = pid});
    exec.seq = pid;
    // The command line record is missing from this list, so the child has to take its command line
    // over from the parent. That is why a long parent_in_proc lengthens cmdline and pcmdline
    // together.
    for (const auto encode : {sandbox::BasicInfoRecord, sandbox::ExePathRecord,
                              sandbox::BinInfoRecord, sandbox::CwdRecord}) {
      pod.Emit(encode(exec));
    }
  }

  sandbox::ExecSample service{
      .pid = 9, .ppid = 1, .argv = {"tini", "--"}, .container_id = kWeb, .init_pid = 9};
  sandbox::ExecSample grandparent{
      .pid = 10, .ppid = 9, .argv = {"sh"}, .container_id = kWeb, .init_pid = 9};
  sandbox::ExecSample parent{
      .pid = 11, .ppid = 10, .argv = {"bash"}, .container_id = kWeb, .init_pid = 9};
  sandbox::ExecSample child{.pid = 12,
                            .ppid = 11,
                            .argv = {"curl", "-s"},
                            .container_id = kWeb,
                            .init_pid = 9,
                            .euid = 0,
                            .egid = 0};
  std::string opened = "/etc/hosts";
  // When not empty, the parent is never seen to exec: it is found in the guest's /proc with these
  // arguments, and the child forks from it and execs without sending its command line.
  std::vector<std::string> parent_in_proc;
  ConfigMan::Texts settings;
  std::string rules = "<PROCCHAIN/>";
};

// One text that the guest makes long, and the members that carry it in each kind of item.
struct LongGuestText {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; what they
  // change has to be reachable through the Family.
  void (*lengthen)(Family& family);
  // An empty list means that this kind of item does not carry the text. ExpectCutToFit then sends
  // the twin's event and checks no cut.
  std::vector<std::string> proc, net, file;
};

// GoogleTest finds this by its name and prints the parameter with it; otherwise a failure would
// show the struct as raw bytes.
void PrintTo(const LongGuestText& text, std::ostream* out) { *out << text.name; }

// Plain words, which the key of a command chain keeps as they are.
const std::string kLong = [] {
  // Whole phrases of 27 bytes are added until 1200 is reached, so 45 of them make 1215 bytes.
  std::string text;
  while (text.size() < 1200) text += "lorem ipsum dolor sit amet ";
  return text;
}();
// As long as a process's name can be, and six times as long once escaped.
const std::string kLongComm(16, '\x01');

void WithChain(Family& family) { family.settings["vexa_proc_chain"] = "1"; }

// A row has to name each member that its text makes long. LimitLeaving counts the others as kept
// whole, so a long member left out of the row would distort the limit and the expected cut.
const LongGuestText kLongGuestTexts[] = {
    {"CommandLine",
     [](Family& f) {
       f.child.argv = {"curl", kLong};
     },
     {"cmdline"},
     {"proc_cmdline"},
     {"cmdline"}},
    {"ParentCommandLine",
     [](Family& f) {
       // The command chain is switched off here, so the parent's text gets into pcmdline and
       // nowhere else.
       f.parent.argv = {"bash", kLong};
     },
     {"pcmdline"}},
    {"ServiceCommandLine",
     [](Family& f) {
       WithChain(f);
       f.service.argv = {"tini", kLong};
     },
     {"srv_cmd", "cmd_chain"},
     {"srv_cmd", "cmd_chain"},
     {"srv_cmd", "cmd_chain"}},
    {"CommandChainAndItsKey",
     [](Family& f) {
       WithChain(f);
       // The filter has to be on for an item to get a CCP key at all. The count limit of 100 is
       // far above the number of events sent here; an event taken as learned would have its key
       // replaced by N/A.
       f.settings["proc_filter"] = "1";
       f.rules = "<PROCCHAIN>";
       for (const std::string section : {"PROC", "CONNECT", "PROCFILE"}) {
         f.rules += "<" + section +
                    "><PROFILE_WHITELIST><CCP_FILTER><COUNT_LIMIT>100</COUNT_LIMIT>"
                    "</CCP_FILTER></PROFILE_WHITELIST></" +
                    section + ">";
       }
       f.rules += "</PROCCHAIN>";
       // The grandparent is neither the parent nor the service process, so its text reaches the
       // chain and the key but not pcmdline or srv_cmd.
       f.grandparent.argv = {"sh", kLong};
     },
     {"cmd_chain", "CCP"},
     {"cmd_chain", "CCP"},
     {"cmd_chain", "CCP"}},
    {"ArgumentIndex",
     [](Family& f) { f.parent_in_proc = std::vector<std::string>(400, "a"); },
     {"cmd_index", "cmdline", "pcmdline"}},
    {"ExecutableName",
     [](Family& f) { f.child.exe = "/usr/bin/" + kLong; },
     {"filename", "filepath", "dockerfilepath"},
     {"proc_name", "proc_path", "docker_proc_path"},
     {"proc_path"}},
    {"ParentExecutable",
     [](Family& f) { f.parent.exe = "/usr/bin/" + kLong; },
     {"pfilename", "pfilepath"},
     {"pfilename"},
     {"pfilename"}},
    {"WorkingDirectory", [](Family& f) { f.child.cwd = "/" + kLong; }, {"cwd"}, {"cwd"}},
    {"Comm", [](Family& f) { f.child.comm = kLongComm; }, {"comm"}},
    {"ParentComm", [](Family& f) { f.parent.comm = kLongComm; }, {"pcomm"}},
    {"ServiceComm",
     [](Family& f) {
       WithChain(f);
       f.service.comm = kLongComm;
     },
     {"srv_comm"},
     {"srv_comm"},
     {"srv_comm"}},
    {"UserName", [](Family& f) { f.child.uid = Family::kLongNamedId; }, {"username"}, {"username"}},
    {"GroupName", [](Family& f) { f.child.gid = Family::kLongNamedId; }, {"groupname"}},
    {"EffectiveUserName", [](Family& f) { f.child.euid = Family::kLongNamedId; }, {"eusername"}},
    {"EffectiveGroupName", [](Family& f) { f.child.egid = Family::kLongNamedId; }, {"egroupname"}},
    {"FileOwnerName", [](Family& f) { f.child.file.uid = Family::kLongNamedId; }, {"ouidname"}},
    {"FileGroupName", [](Family& f) { f.child.file.gid = Family::kLongNamedId; }, {"ogidname"}},
    {"OpenedPath",
     [](Family& f) { f.opened = "/" + kLong; },
     {},
     {},
     {"file_path", "container_inner_path"}},
};

class LongGuestTextTest : public EventMessagesTest,
                          public testing::WithParamInterface<LongGuestText> {
 protected:
  // `event` of process 12 goes out whole under the default limit, uncounted. Under a limit that
  // leaves the named members half the room that they took, the same event of its twin goes out
  // with each of them cut to a beginning of itself, and is counted once.
  void ExpectCutToFit(const char* type, const std::vector<std::string>& members,
                      const std::function<void(uint32_t pid)>& event, int seconds) {
    SCOPED_TRACE(type);
    // The counter runs on through the three kinds of event in one test, so the checks compare with
    // its value at the start and not with zero.
    const uint64_t cut_before = standin::ExceptionValue("vexa_cut_msg");
    event(12);
    Run(seconds);
    EXPECT_EQ(standin::ExceptionValue("vexa_cut_msg"), cut_before);
    if (members.empty()) {
      // The twin still takes part in the events of the other kinds.
      event(13);
      Run(seconds);
      return;
    }
    const SentItem whole = SentItemOf(type, 12);
    size_t room = 0;
    for (const std::string& name : members) room += JsonWriter::ValueSize(whole[name]);
    // For a comm of 16 control bytes the room is 16 * 6 + 2 = 98 bytes. Half of it is 49, which
    // holds the quotes and seven escaped characters, so the text must get shorter but need not
    // vanish.
    const size_t limit = LimitLeaving(whole, members, room / 2);
    Reconfigure({{"vexa_max_msg_size", std::to_string(limit)}});
    event(13);
    Run(seconds);
    // Set back before the checks, so that a failed assertion leaves no low limit behind and the
    // next kind's event of process 12 goes out whole again.
    Reconfigure({{"vexa_max_msg_size", kDefaultMaxMsgSize}});

    const SentItem cut = SentItemOf(type, 13);
    // An item that was not found would have empty texts, and those would pass the comparisons
    // below: under the limit, shorter than the whole and a beginning of it.
    ASSERT_FALSE(cut.members.empty());
    EXPECT_LE(cut.size, limit);
    for (const std::string& name : members) {
      EXPECT_LT(cut[name].size(), whole[name].size()) << name;
      EXPECT_THAT(whole[name], testing::StartsWith(cut[name])) << name;
    }
    EXPECT_EQ(standin::ExceptionValue("vexa_cut_msg"), cut_before + 1);
  }
};

TEST_P(LongGuestTextTest, IsCutSoThatTheItemFits) {
  Family family;
  GetParam().lengthen(family);
  const std::string long_name(1000, 'n');
  const std::string id = std::to_string(Family::kLongNamedId);
  // The long names are added before Start, so the guest's first answer about its users and groups
  // already contains them.
  guest_passwd_ += long_name + ":x:" + id + ":" + id + "::/:\n";
  guest_group_ += long_name + ":x:" + id + ":\n";
  Start(family.settings, family.rules);
  TestPod& pod = AddPod();
  family.ExecAncestors(pod);

  // Process events come first because the connections and opened files refer to processes 12 and
  // 13, which have to be known by then. This holds for rows without a process member too, where
  // both twins are still executed.
  ExpectCutToFit(
      kProcType, GetParam().proc, [&](uint32_t pid) { family.ExecChild(pod, pid); }, 8);
  ExpectCutToFit(
      kNetType, GetParam().net, [&](uint32_t pid) { pod.Connect({.pid = pid}); }, 2);
  ExpectCutToFit(
      kFileType, GetParam().file,
      [&](uint32_t pid) { pod.Open({.pid = pid, .path = family.opened}); }, 33);
  // Half the room was enough each time, so cutting has to do and no event may be given up.
  EXPECT_EQ(standin::ExceptionValue("vexa_drop_msg"), 0u);
}

// The name becomes part of the test's name, for which GoogleTest accepts letters, digits and
// underscores and requires that no two are alike.
INSTANTIATE_TEST_SUITE_P(EventMessages, LongGuestTextTest, testing::ValuesIn(kLongGuestTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Every kind of event from pid 11 is whitelisted, and none from pid 12.
class FilterLevelTest : public EventMessagesTest {
 protected:
  // Sends a process, a connection and a file event from both pids at the given filter level, then
  // checks the items of pid 12, which must look the same at either level: full chain, a key, and
  // an index that begins with P. What becomes of pid 11 is left to the calling test.
  void RunAtLevel(const char* level) {
    std::string rules = "<PROCCHAIN>";
    for (const std::string section : {"PROC", "CONNECT", "PROCFILE"}) {
      rules += "<" + section + R"(><STATIC_WHITELIST><RULELIST OP="AND" RULEID="7">)" +
               R"(<RULE FIELD="pid" MATCH="EXACT">11</RULE></RULELIST></STATIC_WHITELIST></)" +
               section + ">";
    }
    Start({{"vexa_proc_chain", "1"}, {"proc_filter", level}}, rules + "</PROCCHAIN>");
    TestPod& pod = AddPod();
    RunCurl(pod);
    // A sibling of curl with the same parent and start time, so the pid is what the rule has to
    // tell them apart by.
    pod.Exec({.pid = 12, .ppid = 10, .argv = {"id"}, .start_ns = kCurlStart});
    for (const uint32_t pid : {11, 12}) {
      pod.Connect({.pid = pid, .start_ns = kCurlStart});
      pod.Open({.pid = pid, .path = "/etc/hosts", .start_ns = kCurlStart});
    }
    Run(33);

    for (const char* type : kTypes) {
      const SentItem passed = SentItemOf(type, 12);
      EXPECT_THAT(passed["cmd_chain"], testing::EndsWith(R"({"12":"id "}])")) << type;
      EXPECT_THAT(passed["cmd_chain_index"], testing::StartsWith("P")) << type;
      EXPECT_THAT(passed["CCP"], testing::HasSubstr("id")) << type;
    }
  }

  static constexpr const char* kTypes[] = {kProcType, kNetType, kFileType};
};

// The event itself is kept, but the chain and the key, its bulky parts, are replaced by N/A. The
// index is S for the static whitelist followed by the RULEID 7.
TEST_F(FilterLevelTest, LevelOneSendsAFilteredEventWithoutItsChain) {
  RunAtLevel("1");
  for (const char* type : kTypes) {
    EXPECT_THAT(
        SentItemOf(type, 11).members,
        IsSupersetOf(Members{
            {"cmd_chain", "N/A"}, {"CCP", "N/A"}, {"log_match", "0"}, {"cmd_chain_index", "S7"}}));
  }
}

TEST_F(FilterLevelTest, LevelTwoDropsAFilteredEventAndSpendsNoNumberOnIt) {
  RunAtLevel("2");
  for (const char* type : kTypes) {
    for (const SentItem& item : SentItems(type)) EXPECT_NE(item["pid"], "11") << type;
  }
  // Pids 9 and 10 took #1 and #2. If numbers were given out before the filter decides, the dropped
  // pid 11 would have used #3 and this event would carry #4, which looks like a loss to whoever
  // counts.
  EXPECT_THAT(SentItemOf(kProcType, 12).members, Contains(Pair("seq", "#3")));
}

// The profile rule is the one that filters an event and also gives it a key.
TEST_F(EventMessagesTest, LearnedEventLosesItsKeyAtLevelOne) {
  Start({{"vexa_proc_chain", "1"}, {"proc_filter", "1"}},
        "<PROCCHAIN><PROC><PROFILE_WHITELIST><CCP_FILTER><COUNT_LIMIT>2</COUNT_LIMIT>"
        "<COUNT_LIMIT_NEW>2</COUNT_LIMIT_NEW></CCP_FILTER></PROFILE_WHITELIST></PROC></PROCCHAIN>");
  TestPod& pod = AddPod();
  // Twenty processes with the same command and parent, far more than the count limit of 2. The
  // first is still new and keeps its key, and by the last one the command has been learned.
  for (uint32_t pid = 100; pid < 120; ++pid) pod.Exec({.pid = pid, .ppid = 1, .argv = {"probe"}});
  Run(4);

  EXPECT_THAT(SentItemOf(kProcType, 100)["CCP"], testing::HasSubstr("probe"));
  EXPECT_THAT(SentItemOf(kProcType, 119).members,
              IsSupersetOf(Members{{"cmd_chain", "N/A"}, {"CCP", "N/A"}, {"log_match", "0"}}));
}

// With both caches the old one decides. An event that only the new one would let through is sent,
// and says so.
TEST_F(EventMessagesTest, WhatOnlyTheNewCacheKnowsGoesOutWithLogMatch) {
  std::string rules = "<PROCCHAIN>";
  for (const std::string section : {"PROC", "CONNECT", "PROCFILE"}) {
    rules += "<" + section +
             "><PROFILE_WHITELIST><CCP_FILTER><COUNT_LIMIT>100</COUNT_LIMIT><COUNT_LIMIT_NEW>1"
             "</COUNT_LIMIT_NEW></CCP_FILTER></PROFILE_WHITELIST></" +
             section + ">";
  }
  // Three events of each kind stay far below the old cache's limit of 100 but exceed the new
  // cache's limit of 1. At level 2 a filtered event would be dropped, so the arrival of pid 102
  // shows that the old cache had the say.
  Start({{"vexa_proc_chain", "1"}, {"proc_filter", "2"}, {"proc_filter_method", "2"}},
        rules + "</PROCCHAIN>");
  TestPod& pod = AddPod();
  for (uint32_t pid = 100; pid < 103; ++pid) {
    pod.Exec({.pid = pid, .ppid = 1, .argv = {"probe"}});
    pod.Connect({.pid = pid});
    pod.Open({.pid = pid, .path = "/etc/hosts"});
  }
  Run(33);

  for (const char* type : {kProcType, kNetType, kFileType}) {
    EXPECT_EQ(SentItemOf(type, 100)["log_match"], "0") << type;
    // By the third event the new cache knows the command, hence log_match 1, while the index still
    // begins with P as for an event that passed. Pid 101 lies at the border and is left unchecked.
    EXPECT_EQ(SentItemOf(type, 102)["log_match"], "1") << type;
    EXPECT_THAT(SentItemOf(type, 102)["cmd_chain_index"], testing::StartsWith("P")) << type;
  }
}

}  // namespace
