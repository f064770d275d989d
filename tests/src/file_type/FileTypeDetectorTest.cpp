#include <elf.h>
#include <gtest/gtest.h>

#include "src/file_type/ExecFileDetector.h"
#include "src/file_type/ScriptFileDetector.h"
#include "src/file_type/WebFileDetector.h"
#include "tests/support/TestHost.h"

namespace {

using enum FileTypeDetector::Verdict;
using Level = vrn::VrnLogLevel;

constexpr uint32_t kSize = 4096;

std::string ElfHeader(char type, size_t length = sizeof(Elf64_Ehdr)) {
  std::string header = ELFMAG;
  header.resize(length);
  header[EI_NIDENT] = type;
  return header;
}

std::string Tag(const std::string& name, const std::string& content) {
  return "<" + name + ">" + content + "</" + name + ">";
}

TEST(ExecFileDetectorTest, KnowsWindowsProgramsByName) {
  const ExecFileDetector detector;
  EXPECT_EQ(detector.MatchName("/a/b.dll", 128), kMatch);
  EXPECT_EQ(detector.MatchName("/a/b.dll", 127), kUndecided);
  EXPECT_EQ(detector.MatchName("/a/b.DLL", kSize), kUndecided);
  EXPECT_EQ(detector.MatchName("/a/om .", kSize), kUndecided);
}

TEST(ExecFileDetectorTest, KnowsLinuxProgramsByTheirHeader) {
  const ExecFileDetector detector;
  EXPECT_EQ(detector.MatchContent("/bin/a", kSize, ElfHeader(ET_EXEC, 33)), kMatch);
  EXPECT_EQ(detector.MatchContent("/bin/a", kSize, ElfHeader(ET_EXEC, 32)), kExcluded);
  EXPECT_EQ(detector.MatchContent("/lib/a.o", kSize, ElfHeader(ET_DYN)), kMatch);
  EXPECT_EQ(detector.MatchContent("/lib/a.ko", kSize, ElfHeader(ET_REL)), kMatch);
  EXPECT_EQ(detector.MatchContent("/lib/a.o", kSize, ElfHeader(ET_REL)), kExcluded);
  EXPECT_EQ(detector.MatchContent("/core", kSize, ElfHeader(ET_CORE)), kExcluded);
  EXPECT_EQ(detector.MatchContent("/bin/a", kSize, "?" + ElfHeader(ET_EXEC).substr(1)), kExcluded);
}

TEST(ScriptFileDetectorTest, EachGroupShowsItsListsTheirOwnPartOfTheFile) {
  const TestHost host;
  ScriptFileDetector detector;
  ASSERT_TRUE(detector.Init(R"(<SCRIPT_FILTER>
    <DIR><RULELIST>
      <SUFFIX>(does not compile</SUFFIX>
      <EXCEPT><TYPE>1</TYPE><DATA>.d/OLD</DATA></EXCEPT>
      <EXCEPT><DATA>cron</DATA></EXCEPT>
      <RULE><TYPE>0</TYPE><DATA>^/etc/cron</DATA></RULE>
    </RULELIST></DIR>
    <OWNER/>
    <SUFFIX><RULELIST>
      <SUFFIX>\.sh$</SUFFIX><CHECK_SUFFIX_ONLY>yes</CHECK_SUFFIX_ONLY>
      <EXCEPT><TYPE>0</TYPE><DATA>^test</DATA></EXCEPT>
    </RULELIST></SUFFIX>
    <CONTENT><RULELIST>
      <SUFFIX>^[a-z]+$</SUFFIX><CHECK_SUFFIX_ONLY>0</CHECK_SUFFIX_ONLY>
      <EXCEPT><TYPE>1</TYPE><DATA>/doc/</DATA></EXCEPT>
      <RULE><TYPE>1</TYPE><DATA>&lt;&lt;EOF</DATA></RULE>
    </RULELIST></CONTENT>
  </SCRIPT_FILTER>)"));
  EXPECT_TRUE(host.Logged(Level::kWarn, "script filter not support rule:OWNER"));

  const std::pair<const char*, FileTypeDetector::Verdict> names[] = {
      {"/etc/cron.d/job", kMatch},      {"/etc/cron.d/old", kUndecided},
      {"/etc/cron.d/a.LOG", kExcluded}, {".log", kUndecided},
      {"/test/run.SH", kMatch},         {"/opt/test.sh", kUndecided},
      {"/opt/a.sh/readme", kUndecided}, {"", kUndecided},
  };
  for (const auto& [path, verdict] : names) {
    EXPECT_EQ(detector.MatchName(path, kSize), verdict) << path;
  }
  EXPECT_EQ(detector.MatchContent("/opt/run", kSize, "cat <<eof"), kMatch);
  EXPECT_EQ(detector.MatchContent("/<<EOF/run", kSize, "cat"), kUndecided);
  EXPECT_EQ(detector.MatchContent("/opt/run.txt", kSize, "cat <<EOF"), kUndecided);
  EXPECT_EQ(detector.MatchContent("/doc/run", kSize, "cat <<EOF"), kUndecided);
}

TEST(ScriptFileDetectorTest, ABrokenFileOrOneUselessListFailsTheLoad) {
  const TestHost host;
  const auto with_list = [](const std::string& list) {
    return Tag("SCRIPT_FILTER", Tag("DIR", Tag("RULELIST", list)));
  };
  const std::string broken[] = {
      "<SCRIPT_FILTER>",
      "<OTHER/>",
      with_list("<SUFFIX>sh</SUFFIX>"),
      with_list("<SUFFIX>(</SUFFIX><CHECK_SUFFIX_ONLY>1</CHECK_SUFFIX_ONLY>"),
      with_list("<RULE><TYPE>0</TYPE><DATA>(</DATA></RULE><RULE><TYPE/><DATA>a</DATA></RULE>"),
  };
  for (const std::string& text : broken) EXPECT_FALSE(ScriptFileDetector().Init(text)) << text;
  EXPECT_EQ(host.CountLogged(Level::kError, "parse script filter fail:"), 1);
  EXPECT_EQ(host.CountLogged(Level::kWarn, "proc chain no root ele"), 1);
  EXPECT_TRUE(ScriptFileDetector().Init("<SCRIPT_FILTER/>"));
}

std::string Rule(const std::string& type, const std::string& data, const std::string& more = "") {
  return Tag("Rule", Tag("Type", type) + Tag("Data", data) + more);
}

std::string RuleList(const std::string& rules) { return Tag("RuleList", "<id/>" + rules); }

std::string Language(const std::string& extension, const std::string& lists) {
  return Tag("EXT", Tag("ITEM", extension)) + Tag("WEBSHELL", Tag("Rules", lists));
}

std::string WebRules(const std::string& languages) {
  return Tag("LANGUAGE", Tag("EXTRULE", "<ITEM/><ITEM>\\.(php|asp|jsp)$</ITEM>") + languages);
}

TEST(WebFileDetectorTest, AFileMustMeetEveryRuleOfOneListOfItsLanguage) {
  const TestHost host;
  const std::string php = RuleList(Rule("2", "eval") + Rule(" 3rd", "^up")) +
                          RuleList(Rule("2", "exec") + Rule("2", "safe", Tag("Opposite", "1"))) +
                          RuleList(Rule("2", "dropped") + Rule("6", "x"));
  const std::string asp = RuleList(Rule("1", "(left out") + Rule("2", "request"));
  WebFileDetector detector;
  ASSERT_TRUE(
      detector.Init(WebRules(Tag("PHP", Language("php", php)) + Tag("Asp", Language("asp", asp)))));
  EXPECT_EQ(host.CountLogged(Level::kError, "Rule list init failed"), 1);
  EXPECT_TRUE(host.Logged(Level::kError, "fail: no webshell type element Java"));

  EXPECT_EQ(detector.MatchName("/www/a.PHP", kSize), kUndecided);
  EXPECT_EQ(detector.MatchName("/www/a.php/b", kSize), kExcluded);
  const std::tuple<const char*, const char*, FileTypeDetector::Verdict> cases[] = {
      {"/www/upload.php", "eval", kMatch},    {"/www/upload.php", "echo", kExcluded},
      {"upload/a.php", "eval", kExcluded},    {"/www/a.php", "exec", kMatch},
      {"/www/a.php", "safe exec", kExcluded}, {"/www/a.php", "dropped", kExcluded},
      {"/www/a.asp", "request", kMatch},      {"/php/a.jsp", "exec request", kExcluded},
  };
  for (const auto& [path, content, verdict] : cases) {
    EXPECT_EQ(detector.MatchContent(path, kSize, content), verdict) << path << ": " << content;
  }
}

TEST(WebFileDetectorTest, AFileThatCannotLoadSaysWhy) {
  const auto with_php = [](const std::string& content) { return WebRules(Tag("PHP", content)); };
  const auto with_lists = [&](const std::string& lists) {
    return with_php(Language("php", lists));
  };
  const std::string ext = "<EXT><ITEM>php</ITEM></EXT>";
  const std::pair<std::string, const char*> cases[] = {
      {"", "WebFileDetector parse filter fail:13"},
      {"<OTHER/>", "WebFileDetector parse filter fail:no language element"},
      {"<LANGUAGE/>", "WebFileDetector parse filter fail:no ext element"},
      {Tag("LANGUAGE", "<EXTRULE/>"), "WebFileDetector parse filter fail: ext reg error"},
      {Tag("LANGUAGE", Tag("EXTRULE", "<ITEM>a</ITEM><ITEM>(b</ITEM>")), "ext reg error (b"},
      {with_php(""), "WebFileLanMatch parse filter fail: no ext element"},
      {with_php("<EXT><ITEM/></EXT>"), "WebFileLanMatch parse filter fail: no ext attribute"},
      {with_php(Language("(", "")), "WebFileLanMatch parse filter fail: no ext item"},
      {with_php(ext), "WebFileLanMatch parse filter fail: no webshell item"},
      {with_php(ext + "<WEBSHELL/>"), "WebFileLanMatch parse filter fail: no rules item"},
      {with_lists(""), "WebFileLanMatch parse filter fail: no rule list"},
      {with_lists(Tag("RuleList", Rule("2", "a"))), "InitByXml no rule or id"},
      {with_lists(RuleList(Rule("2", ""))), "InitByXml rule has not type or data"},
      {with_lists(RuleList(Rule("2", "<![CDATA[]]>"))), "InitByXml rule data field is empty"},
      {with_lists(RuleList(Rule("text", "a"))), "InitByXml rule type field is invalid"},
      {with_lists(RuleList(Rule("4", "0xZZ"))), "init webshell type element PHP fail"},
  };
  for (const auto& [text, line] : cases) {
    const TestHost host;
    EXPECT_FALSE(WebFileDetector().Init(text)) << text;
    EXPECT_TRUE(host.Logged(Level::kError, line)) << line;
  }
}

}  // namespace
