#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>

#include "host/api/AlgorithmUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Wait.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Arguments = std::vector<std::string>;

constexpr char kHost[] = BRENLO_OUT_DIR "/brenlo-host";

std::string Step(const std::string& step) {
  return R"({"type":"STEP","obj_id":"","trace_id":"","priority":2,"body":")" + step + "\"}";
}

class HostProgramTest : public testing::Test {
 protected:
  HostProgramTest() { WriteFile(config, R"({"a": "1", "b": "2"})"); }

  Arguments RunCommand(const std::string& config_file, const std::string& module = ECHO_MODULE,
                       const std::string& log_level = "3") const {
    return {kHost,       "run",      "--app-dir", dir.path(),    "--config",
            config_file, "--module", module,      "--log-level", log_level};
  }

  static bool Prints(const ChildProcess& host, size_t lines) {
    return WaitUntil([&] { return host.Output().size() >= lines; });
  }

  TempDir dir;
  const std::string config = dir / "switches.json";
};

TEST_F(HostProgramTest, TakesTheModuleThroughItsLifeUntilASignalComes) {
  for (const int signal : {SIGINT, SIGTERM}) {
    ChildProcess host(RunCommand(config, ECHO_MODULE, "4"));
    host.Write(R"({"switches":{"b":"3"}})");
    host.CloseInput();
    ASSERT_TRUE(Prints(host, 4));
    EXPECT_EQ(host.Stop(signal), 0);
    EXPECT_THAT(host.Output(),
                ElementsAre(Step("init"), Step("start"), Step("a=1 b=2"), Step("a=1 b=3"),
                            Step("stop"), Step("removed"), Step("unloaded")));
    EXPECT_THAT(host.Errors(), ElementsAre(EndsWith("started")));
    EXPECT_EQ(fs::status(dir / "kor_vel_monitor_log").permissions(), fs::perms::owner_all);
  }
}

TEST_F(HostProgramTest, DeliversMessagesAndReports) {
  const std::string long_text(200'000, 'x');
  ChildProcess host(RunCommand(config));
  host.Write(R"({"type":"ECHO","body":"[1.50, \")" + long_text + "\\\"]\"}\n{\"report\":true}\n");
  ASSERT_TRUE(Prints(host, 5));
  EXPECT_TRUE(host.Output()[3] ==
              R"({"type":"ECHO","obj_id":"o\"1","trace_id":"t1","priority":4,"body":[1.50, ")" +
                  long_text + "\"]}");
  EXPECT_EQ(
      host.Output()[4],
      R"({"type":"report","exceptions":{"echoes":1},"metrics":{"size":"7"},"status":["well"]})");
}

TEST_F(HostProgramTest, EachUselessLineGetsOneComplaintAndChangesNothing) {
  const Arguments lines = {"secret",
                           "[]",
                           R"({"switches":{"a":"secret","b":1}})",
                           R"({"type":"ECHO","body":{}})",
                           R"({"type":"NO\nHANDLER","body":"secret"})",
                           R"({"report":false})"};
  ChildProcess host(RunCommand(config));
  for (const std::string& line : lines) host.Write(line + "\n");
  host.Write("{\"switches\":{}}\n");
  ASSERT_TRUE(Prints(host, 4));
  EXPECT_EQ(host.Output()[3], Step("a=1 b=2"));
  EXPECT_EQ(host.Errors().size(), lines.size());
  EXPECT_THAT(host.Errors(), testing::Each(Not(HasSubstr("secret"))));
}

TEST_F(HostProgramTest, ABadArgumentOrFileGetsOneLine) {
  WriteFile(dir / "numbers.json", R"({"a": 1})");
  const std::pair<Arguments, std::string> cases[] = {
      {{kHost}, "subcommand"},
      {{kHost, "run", "--app-dir", dir.path()}, "--config"},
      {{kHost, "run", "--app-dir", dir / "nowhere", "--config", config}, "nowhere"},
      {RunCommand(dir / "missing.json"), "missing.json"},
      {RunCommand(dir / "numbers.json"), "numbers.json"},
      {RunCommand(config, dir / "missing.so"), "missing.so"},
      {RunCommand(config, BRENLO_OUT_DIR "/libvrn_host.so"), "GetModuleBase"},
      {RunCommand(config, ECHO_MODULE, "loud"), "--log-level"},
      {{kHost, "seal", "--app-dir", dir.path(), dir / "missing.xml"}, "missing.xml"},
      {{kHost, "seal", "--app-dir", config, config}, "cannot write"},
  };
  for (const auto& [arguments, complaint] : cases) {
    ChildProcess host(arguments);
    EXPECT_EQ(host.Wait(), EXIT_FAILURE) << complaint;
    EXPECT_THAT(host.Errors(), ElementsAre(HasSubstr(complaint)));
    EXPECT_THAT(host.Output(), IsEmpty());
  }
}

TEST_F(HostProgramTest, SealsEachFileUnderOneKey) {
  WriteFile(dir / "a.xml", "<A/>");
  WriteFile(dir / "b.xml", "<B/>");
  const std::string app_dir = dir / "new/app";
  EXPECT_EQ(
      ChildProcess({kHost, "seal", "--app-dir", app_dir, dir / "a.xml", dir / "b.xml"}).Wait(), 0);
  WriteFile(dir / "b.xml", "<B2/>");
  EXPECT_EQ(ChildProcess({kHost, "seal", "--app-dir", app_dir, dir / "b.xml"}).Wait(), 0);

  const auto opened = [&](const std::string& name) {
    std::string plain;
    vrn::CAlgorithmUtil::xxA1sD5t(ReadFile(app_dir + "/rule/key"), ReadFile(app_dir + name),
                                  &plain);
    return plain;
  };
  EXPECT_EQ(opened("/rule/a.data"), "<A/>");
  EXPECT_EQ(opened("/rule/b.data"), "<B2/>");
}

}  // namespace
