/*
 * Compares the JSON that ReportHashResult sends for each file type with the exact text expected.
 * Every test hands over finished hash results, and the reports are then read back by message type.
 * What varies is the process behind a file: in a container that OneContainerClient knows, in one
 * that it does not, in none, or no process at all. The last tests cover texts too long for one
 * message and a sender that refuses.
 */
#include <gmock/gmock.h>

#include "src/file_cache/FileInfoReport.h"
#include "tests/src/file_cache/Surroundings.h"

namespace {

constexpr int64_t kNow = FakeClock::kStartSeconds;

// Knows the container "abc" only.
class OneContainerClient final : public ICRIClient {
 public:
  bool InspectLable(const std::string&, TextMap*, TextMap*) override { return false; }
  bool InspectPodStatus(const std::string&, TextMap*, TextMap*, TextMap*) override { return false; }
  bool GetContainerdInfoByID(const std::string& id, ContainerRecord* record) override {
    // An id that is not known fails without touching the record, which is what makes the container
    // "gone" an unknown one in the tests.
    if (id != "abc") return false;
    *record = {.container_id = id,
               .container_name = "web",
               .image_name = "web:1",
               .image_id = "sha256:1f",
               .hostname = "host",
               .instance_id = "i-1"};
    return true;
  }
};

class FileInfoReportTest : public InspectionTest {
 protected:
  FileInfoReportTest() {
    // The manager is shared by the whole process, so the client is set for each test.
    CContainerInfoManager::GetInstance()->SetCRIClient(vrn::MakeRef<OneContainerClient>());
  }

  static void Queue(FileType type, const ProcRef& proc, int64_t receive_time = kNow - 5) {
    // The prefix "/root" has five characters, and cutting them off "/root/x/f" gives the inner
    // path "/x/f". The ctime of 60 and the mtime of 120 seconds appear as 00:01:00 and 00:02:00,
    // and the default receive time gives a delay of 5.
    auto event = std::make_unique<PendingFileEvent>(PendingFileEvent{
        .path = "/root/x/f", .prefix_length = 5, .receive_time = receive_time, .proc = proc});
    ReportHashResult(
        kObjId, {.event = std::move(event), .type = type, .size = 42, .ctime = 60, .mtime = 120},
        "HASH");
  }

  // Appears only for a container that the client knows. Its members are shared by all three kinds
  // of report, so a change in their order shows up in each.
  const std::string container =
      R"("container_id":"abc","container_name":"web","container_image_id":"sha256:1f",)"
      R"("container_image_name":"web:1","container_inner_path":"/x/f")";
  const std::string address = R"("container_mip":"N/A","container_hostname":"host")";
  // Shared by scripts and web files, where owner and group are empty; an executable has "N/A" for
  // both.
  const std::string times_and_owner =
      R"("file_create":"1970-01-01 00:01:00","file_modified":"1970-01-01 00:02:00",)"
      R"("create_user":"","create_group":"",)";
};

TEST_F(FileInfoReportTest, AnExecutable) {
  const auto item = [](const std::string& cmd, const std::string& origin, const std::string& rest) {
    return R"({"bin_path":"/root/x/f","bin_cmd":")" + cmd +
           R"(","bin_size":42,"bin_create":"1970-01-01 00:01:00",)"
           R"("bin_modified":"1970-01-01 00:02:00","create_user":"N/A","create_group":"N/A",)"
           R"("md5":"N/A","sha256":"HASH",)" +
           origin + R"(,"support_zemdetect":0)" + rest + "}";
  };
  Queue(FileType::kExec, Process(10, "abc"));
  Queue(FileType::kExec, Process(11, "gone"));
  Queue(FileType::kExec, Process(12, ""));
  Queue(FileType::kExec, {});

  // An unknown container still yields its id, with "N/A" in every other container member, while a
  // process outside a container yields no such members. Without a process the command is empty,
  // the pid is 0 and the source changes from 1 to 3.
  const std::vector expected = {
      item("run it ", R"("pid":10,"source":1)", "," + container + "," + address),
      item("run it ", R"("pid":11,"source":1)",
           R"(,"container_id":"gone","container_name":"N/A","container_image_id":"N/A",)"
           R"("container_image_name":"N/A","container_inner_path":"N/A","container_mip":"N/A",)"
           R"("container_hostname":"N/A","k8s_pod_name":"N/A","k8s_cluster_id":"N/A",)"
           R"("k8s_namespace":"N/A","k8s_node_id":"N/A","k8s_node_name":"N/A")"),
      item("run it ", R"("pid":12,"source":1)", ""),
      item("", R"("pid":0,"source":3)", ""),
  };
  EXPECT_EQ(Reports(kBinInfo), expected);
}

TEST_F(FileInfoReportTest, AScript) {
  const auto item = [&](const std::string& origin, const std::string& rest) {
    return R"({"type":"shell_script","path":"/root/x/f",)" + origin + "," + times_and_owner +
           R"("sha1":"N/A","md5":"N/A","sha256":"HASH","support_zemdetect":1,)"
           R"("report_time":"2023-11-14 22:13:20",)" +
           rest + "}";
  };
  Queue(FileType::kScript, Process(10, "abc"));
  Queue(FileType::kScript, Process(11, "gone"), kNow + 1);
  Queue(FileType::kScript, {}, 0);

  // Unlike an executable, a script from an unknown container carries no container members, not
  // even the id. Without a process its command is "N/A" rather than empty.
  const std::vector expected = {
      item(R"("cmd":"run it ","size":42,"pid":10,"source":31)",
           R"("recv_time":"2023-11-14 22:13:15","delta_t1":"5",)" + container + "," + address +
               R"(,"container_type":"N/A","container_instanceid":"i-1")"),
      item(R"("cmd":"run it ","size":42,"pid":11,"source":31)",
           R"("recv_time":"2023-11-14 22:13:21","delta_t1":"0")"),
      item(R"("cmd":"N/A","size":42,"pid":0,"source":32)",
           R"("recv_time":"1970-01-01 00:00:00","delta_t1":"N/A")"),
  };
  EXPECT_EQ(Reports(kScriptInfo), expected);
}

TEST_F(FileInfoReportTest, AWebFile) {
  Queue(FileType::kWeb, Process(10, "abc"));
  Queue(FileType::kWeb, Process(11, "gone"));

  const std::string head = R"({"file_path":"/root/x/f","file_type":"php","file_size":42,)" +
                           times_and_owner + R"("md5":"N/A","sha256":"HASH")";
  // No pid, command or source is reported for a web file, and the container's address is left out
  // even when the container is known.
  EXPECT_EQ(Reports(kWebInfo), (std::vector{head + "," + container + "}", head + "}"}));
}

// In a container that the runtime knows, that it does not know, and in none.
TEST_F(FileInfoReportTest, TheGuestsLongTextsAreShortenedToFit) {
  // Nine reports of at most 39,936 bytes come to 359,424, which stays below this rate, so that
  // none is dropped on that account.
  PodDataSender::GetInstance()->OnConfigChanged(Watching({{"vexa_msg_rate_bytes", "1000000"}}));
  // JSON writes this control character as a six-byte escape, so 8,000 of them take 48,000 bytes,
  // and one such text is already too long for a message.
  const std::string long_text(8000, '\x01');
  for (const char* container_id : {"abc", "gone", ""}) {
    const ProcRef proc = Process(10, container_id);
    {
      // The lock covers the change alone and is released before the reports are made.
      ProcTableLock hold;
      proc->cmdline = long_text;
    }
    for (const FileType type : {FileType::kExec, FileType::kScript, FileType::kWeb}) {
      auto event = std::make_unique<PendingFileEvent>(PendingFileEvent{
          .path = "/root" + long_text, .prefix_length = 5, .receive_time = kNow, .proc = proc});
      ReportHashResult(kObjId, {.event = std::move(event), .type = type, .size = 42}, "HASH");
    }
  }

  // The empty name stands for the missing command of a web file and skips that check.
  for (const auto& [type, path_member, cmd_member] :
       {std::tuple{kBinInfo, "bin_path", "bin_cmd"}, std::tuple{kScriptInfo, "path", "cmd"},
        std::tuple{kWebInfo, "file_path", ""}}) {
    const std::vector<std::string> reports = Reports(type);
    ASSERT_EQ(reports.size(), 3u) << type;
    // The reports of each type come in the order of the containers above, so index 0 belongs to
    // "abc".
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_LE(reports[i].size(), 39936u) << type;
      const auto document = Parsed(reports[i]);
      const auto expect_cut = [&](const char* member, std::string_view beginning) {
        // Parsing undoes the escapes, so the length compares with the 8,000 characters put in. The
        // beginning must have survived, with at least one character of the guest's text.
        const std::string text = document[member].GetString();
        EXPECT_THAT(text, testing::StartsWith(beginning)) << type << " " << member;
        EXPECT_LT(text.size(), long_text.size()) << type << " " << member;
      };
      expect_cut(path_member, "/root\x01");
      if (*cmd_member != '\0') expect_cut(cmd_member, "\x01");
      // Only in the container that the runtime knows is the path inside it the guest's.
      if (i == 0) expect_cut("container_inner_path", "\x01");
    }
  }
  // Three containers times three types: every report was shortened once and none was lost.
  EXPECT_EQ(standin::ExceptionValue("vexa_cut_msg"), 9u);
  EXPECT_EQ(standin::ExceptionValue("vexa_drop_msg"), 0u);
}

TEST_F(FileInfoReportTest, TheLogSaysWhenTheSenderRefused) {
  Queue(FileType::kExec, {});
  EXPECT_EQ(host.CountLogged("send failed"), 0);

  // Ten bytes are less than any of these reports needs, so the sender refuses the next one.
  PodDataSender::GetInstance()->OnConfigChanged(Watching({{"vexa_max_msg_size", "10"}}));
  Queue(FileType::kExec, {});
  EXPECT_TRUE(host.Logged(vrn::VrnLogLevel::kInfo,
                          "vexa bin info: vexa-pod-1 42 /root/x/f HASH  send failed!"));
}

}  // namespace
