#include <gmock/gmock.h>

#include "tests/e2e/Node.h"
#include "tests/support/UploadServer.h"

namespace {

using testing::IsSupersetOf;

auto Members(const TextMembers& members) {
  return testing::Field(&Event::members, IsSupersetOf(members));
}

class EventsTest : public testing::Test {
 protected:
  void SetUp() override {
    node.Start();
    pod = node.RunPod({.id = "shop"});
    web = pod->files().AddContainer({.name = "web", .env = {"HOSTNAME=web-0"}});
    pod->Exec({.pid = 10, .ppid = 1, .argv = {"httpd"}, .container_id = web});
  }

  Node node;
  std::unique_ptr<sandbox::SimulatedPod> pod;
  std::string web;
};

TEST_F(EventsTest, ExecsConnectionsAndOpensReachTheServerWithWhatIsKnownOfThem) {
  pod->Exec({.pid = 11, .ppid = 10, .argv = {"curl", "caf\xE9"}, .container_id = web, .uid = 33});
  pod->Connect({.pid = 11, .destination = "203.0.113.7", .destination_port = 8443});
  pod->Open({.pid = 11, .path = "/etc/shadow"});

  const Event exec = node.Await("T_MSG_PROC", {{"pid", "11"}});
  EXPECT_EQ(exec.obj_id, "vexa-shop");
  EXPECT_THAT(exec, Members({{"cmdline", "curl caf\uFFFD "},
                             {"pcmdline", "httpd "},
                             {"cmd_chain", "[{\"10\":\"httpd \"},{\"11\":\"curl caf\uFFFD \"}]"},
                             {"username", "www"},
                             {"containername", "web"},
                             {"containerhostname", "web-0"}}));
  EXPECT_THAT(node.Await("T_MSG_NETSTAT"), Members({{"dst_ip", "203.0.113.7"},
                                                    {"dst_port", "8443"},
                                                    {"proc_path", "/usr/bin/curl"},
                                                    {"container_name", "web"}}));
  EXPECT_THAT(node.Await("T_MSG_FILE_EVENT"),
              Members({{"file_path", "/containers/" + web + "/rootfs/etc/shadow"},
                       {"pid", "11"},
                       {"pfilename", "/usr/bin/httpd"}}));
  EXPECT_EQ(node.Events("T_MSG_PROC").size(), 2);
}

TEST_F(EventsTest, WhatTheGuestLeftUnsaidIsNotMadeUp) {
  // A daemon that ran before the probes, known only from the guest's /proc, and a shell that it
  // forks and execs.
  pod->files().AddProcess({.pid = 20, .ppid = 1, .argv = {"sshd", "-D"}, .container_id = web});
  pod->Connect({.pid = 20});
  pod->Fork({.pid = 21, .ppid = 20});
  pod->Exec({.pid = 21, .ppid = 20, .argv = {"bash", "-i"}, .container_id = web});
  pod->Open({.pid = 21, .path = "notes.txt", .dfd = 5});
  // An exec whose path sample was lost.
  const sandbox::ExecSample lost_path{.pid = 22, .ppid = 21, .argv = {"ls"}, .container_id = web};
  for (const auto encode : {sandbox::BasicInfoRecord, sandbox::CmdlineRecord, sandbox::CwdRecord}) {
    pod->Emit(encode(lost_path));
  }

  EXPECT_THAT(node.Await("T_MSG_NETSTAT", {{"pid", "20"}}),
              Members({{"proc_name", "sshd"}, {"proc_path", "/usr/bin/sshd"}}));
  EXPECT_THAT(node.Await("T_MSG_PROC", {{"pid", "21"}}),
              Members({{"cmdline", "bash -i "}, {"cmd_index", "N/A"}, {"pfilename", "sshd"}}));
  EXPECT_THAT(node.Await("T_MSG_PROC", {{"pid", "22"}}),
              Members({{"containername", "web"}, {"filepath", "N/A"}, {"dockerfilepath", "N/A"}}));
  pod->Connect({.pid = 22});
  EXPECT_THAT(node.Await("T_MSG_NETSTAT", {{"pid", "22"}}),
              Members({{"container_name", "web"}, {"docker_proc_path", "N/A"}}));
  EXPECT_THAT(node.Await("T_MSG_FILE_EVENT", {{"pid", "21"}}),
              Members({{"file_path", "notes.txt"}, {"container_inner_path", "notes.txt"}}));
}

TEST_F(EventsTest, ProgramsScriptsAndWebShellsAreReportedWithTheirHashes) {
  const std::string program = ReadFile("/bin/sh");
  const std::string script = "#!/bin/sh\necho hello\n";
  const std::string web_shell = "<?php eval($_POST['c']); ?>";
  pod->files().Write(web, "/usr/bin/sh", program);
  pod->files().Write(web, "/srv/job.sh", script);
  pod->files().Write(web, "/srv/x.php", web_shell);

  pod->Exec({.pid = 11, .ppid = 10, .argv = {"sh", "job.sh"}, .cwd = "/srv", .container_id = web});
  pod->Open({.pid = 11, .path = "/srv/x.php"});

  EXPECT_THAT(node.Await("T_MSG_BIN_INFO"),
              Members({{"container_inner_path", "/usr/bin/sh"}, {"sha256", Sha256Text(program)}}));
  EXPECT_THAT(node.Await("T_MSG_FILE_INFO"),
              Members({{"container_inner_path", "/srv/job.sh"}, {"sha256", Sha256Text(script)}}));
  EXPECT_THAT(node.Await("T_MSG_WEB_FILE_INFO"),
              Members({{"container_inner_path", "/srv/x.php"}, {"sha256", Sha256Text(web_shell)}}));
}

TEST_F(EventsTest, AProgramRunWhileSendingIsOffIsReportedAtItsNextRun) {
  const std::string program = ReadFile("/bin/sh");
  pod->files().Write(web, "/usr/bin/sh", program);
  node.SetSwitches({{"stop_monitor", "1"}});
  pod->Exec({.pid = 11, .ppid = 10, .argv = {"sh"}, .container_id = web});
  node.AwaitLog("vexa bin info: vexa-shop ");
  EXPECT_EQ(node.CountLogged(" send failed!"), 1);

  node.SetSwitches({{"stop_monitor", "0"}});
  pod->Exec({.pid = 12, .ppid = 10, .argv = {"sh"}, .container_id = web});
  EXPECT_THAT(node.Await("T_MSG_BIN_INFO"),
              Members({{"pid", "12"}, {"sha256", Sha256Text(program)}}));
  EXPECT_EQ(node.Events("T_MSG_BIN_INFO").size(), 1);
}

}  // namespace
