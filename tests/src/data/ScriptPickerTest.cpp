/*
 * Runs a table of processes through PickScriptFile and checks both its answer and the path it
 * hands back.
 */
#include <gtest/gtest.h>

#include "src/data/ScriptPicker.h"

namespace {

TEST(ScriptPickerTest, FindsTheScriptOfAnInterpreter) {
  const struct {
    const char* exe_name;
    const char* cmdline;
    const char* cwd;  // null: no extended facts
    // Empty where no script is to be found. A relative script is appended to cwd as it stands, so
    // "./run.sh" in "/root" gives "/root/./run.sh".
    std::string script;
  } cases[] = {
      {"bash", "bash /opt/run.sh -x ", "/root", "/opt/run.sh"},
      {"sh", "sh\t./run.sh", "/root", "/root/./run.sh"},
      {"dash", "run.sh ", "", "/run.sh"},
      {"perl", "perl /a.pl ", nullptr, "/a.pl"},
      {"exec", "exec /a.py ", nullptr, "/a.py"},
      {"python3.9", "python3.9 -u app.py ", "/srv", "/srv/app.py"},
      {"platform-python3.6", "p /a.py ", "/", "/a.py"},
      {"platform-python3.11", "p /a.py ", "/", ""},
      {"bashful", "bashful /run.sh ", "/", ""},
      {"perl", "perl /run.sh ", "/", ""},
      {"bash", "bash run.shell ", "/", ""},
      {"bash", "bash run.sh ", nullptr, ""},
      {"bash", "bash run.sh ", "(unreachable)", ""},
  };
  for (const auto& test : cases) {
    CProcInfo process(1, 0, 0);
    process.exe_name = test.exe_name;
    process.cmdline = test.cmdline;
    if (test.cwd) process.ext_info = std::make_unique<CProcExtInfo>(CProcExtInfo{.cwd = test.cwd});

    std::string path;
    EXPECT_EQ(PickScriptFile(process, &path), !test.script.empty()) << test.cmdline;
    // Checked for the refused rows too: there script is empty, so a refusal has to leave path
    // empty as well.
    EXPECT_EQ(path, test.script);
  }
}

}  // namespace
