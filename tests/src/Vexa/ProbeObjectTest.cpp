#include <gmock/gmock.h>

#include "src/Vexa/ProbeObject.h"
#include "tests/support/TestHost.h"

namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::FieldsAre;

class ProbeObjectTest : public testing::Test {
 protected:
  std::string Object(const std::string& variant) const {
    return host.app_dir() + "/ebpf/vexa/vexa_ebpf_" + variant + ".o";
  }

  TestHost host;
};

TEST_F(ProbeObjectTest, AKernelGetsItsOwnObjectOnceThatExists) {
  const std::pair<std::string, std::string> cases[] = {
      {"5.10.134-13.zm7.x86_64", "5.10.134-13"},
      {"4.19.91-aa.zm7.x86_64", "4.19.91_zm7"},
      {"4.19.91-zm7.zemos7", "4.19.91_zemos7"},
      {"4.19.91-generic", "4.19.91"},
      {"5.4-123456789012", "5.4-1234567890"},
      {"5.4-7-8", "5.4-7"},
      {"6.1.0.zm7", "6.1.0.zm7"},
      {"6.2--5.zm7", "6.2_zm7"},
      {"6.3-", "6.3"},
  };
  for (const auto& [token, variant] : cases) {
    EXPECT_THAT(GetEBPFObjectPath(token), FieldsAre(Object("core"), true)) << token;
    WriteFile(Object(variant), "");
    EXPECT_THAT(GetEBPFObjectPath(token), FieldsAre(Object(variant), false)) << token;
  }
}

TEST_F(ProbeObjectTest, AGuestCannotSteerThePath) {
  WriteFile(Object("dir/any"), "");
  WriteFile(host.app_dir() + "/elsewhere.o", "");
  WriteFile(Object("5.10"), "");
  WriteFile(Object(""), "");
  for (const std::string& token : {"dir/../../../elsewhere"s, "5.10.o\0"s, ""s}) {
    EXPECT_THAT(GetEBPFObjectPath(token), FieldsAre(Object("core"), true)) << token;
  }
}

TEST_F(ProbeObjectTest, TheSwitchesChooseWhichProgramsAreClosed) {
  const auto unwanted = [](const std::string& switched_off) {
    return GetUnwantedPrograms(
        GetProbeMask(*MakeConfig({{"stop_monitor", "0"}, {switched_off, "0"}})));
  };
  EXPECT_THAT(unwanted("nothing"), ElementsAre());
  EXPECT_THAT(unwanted("vexa_proc_info"),
              ElementsAre("kprobe/proc_fork_connector", "kretprobe/__x64_sys_execve"));
  EXPECT_THAT(unwanted("vexa_tcp_netstat"), ElementsAre("kprobe/tcp_connect"));
  EXPECT_THAT(unwanted("vexa_file_event"), ElementsAre("kretprobe/do_filp_open"));
  EXPECT_EQ(GetProbeMask(*MakeConfig({{"stop_monitor", "1"}})), 0);
}

}  // namespace
