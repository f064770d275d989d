/*
 * Checks the host's small helpers for text, paths, digests, compression, files and time against
 * fixed inputs and results. The cases are mostly edges: empty fields, failed input, links and
 * exact size limits. The last test runs a second thread against a fake clock, so its hour of sleep
 * takes no real time.
 */
#include <gmock/gmock.h>
#include <snappy.h>

#include <filesystem>

#include "host/api/AlgorithmUtil.h"
#include "host/api/FileUtil.h"
#include "host/api/StringUtil.h"
#include "host/api/SunDay.h"
#include "host/api/ToolUtil.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ElementsAre;
using vrn::CAlgorithmUtil;
using vrn::CStringUtil;

TEST(HostUtilTest, TextsAreSplitAndReadAsNumbers) {
  // With true the empty fields stay, also the one after the last separator; with false they go,
  // here the one before the first "0x".
  EXPECT_THAT(CStringUtil::stringSplit("a::b:", ":", true), ElementsAre("a", "", "b", ""));
  EXPECT_THAT(CStringUtil::stringSplit("0x410x42", "0x", false), ElementsAre("41", "42"));

  bool ok = false;
  EXPECT_EQ(CStringUtil::StringToInt(" -12\n", &ok, 10), -12);
  EXPECT_TRUE(ok);
  // A failure gives 0 as well, so only the flag tells it from a number that was read.
  for (const char* text : {"", "N/A", "12x", "99999999999999999999"}) {
    EXPECT_EQ(CStringUtil::StringToInt(text, &ok, 10), 0);
    EXPECT_FALSE(ok) << text;
  }
}

TEST(HostUtilTest, TheScriptSuffixThatEndsAWordWins) {
  const CSunDay matcher("bash", ".sh", "sh", true);
  size_t start = 0, end = 0;
  ASSERT_TRUE(matcher.Match("bash a.shell b.sh -x", &start, &end));
  // The range is half open: ".sh" of b.sh covers 14 to 16. The ".sh" at 6 comes earlier but runs
  // on into "shell".
  EXPECT_EQ(std::pair(start, end), std::pair(14ul, 17ul));
  ASSERT_TRUE(matcher.Match("bash a.shell", &start, &end));
  // No suffix ends a word here, so the match inside a word is taken after all.
  EXPECT_EQ(start, 6);
  EXPECT_FALSE(matcher.Match("bash -c ls", &start, &end));
}

TEST(HostUtilTest, PathsAreNormalisedByTheirText) {
  // An absolute path cannot climb above its root, while a relative one keeps the ".." that is left
  // over.
  const std::pair<std::string, std::string> cases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/../../x", "/x"}, {"/a/..", "/"}, {"a/../../b", "../b"}, {"", ""},
  };
  for (auto [path, expected] : cases) {
    vrn::CToolUtil::NormalizePath(&path);
    EXPECT_EQ(path, expected);
  }
}

TEST(HostUtilTest, DigestsAndEncodingsGiveThePublishedValues) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  TempDir temp;
  WriteFile(temp / "abc", "abc");
  EXPECT_EQ(CAlgorithmUtil::GetBufferSha256_s("abc"), abc);
  EXPECT_EQ(CAlgorithmUtil::GetFileSha256_ss(temp / "abc", 10), abc);
  EXPECT_EQ(CAlgorithmUtil::GetFileSha256_ss(temp / "missing", 10), "");
  EXPECT_EQ(CAlgorithmUtil::toHex(CAlgorithmUtil::GetBufferMD5("abc")),
            "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(CAlgorithmUtil::toHex(
                CAlgorithmUtil::GetBufferHmacSha1("what do ya want for nothing?", "Jefe")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");

  // The s suffix keeps the zero byte inside the text; a plain literal would end there.
  EXPECT_EQ(CAlgorithmUtil::toBase64("a\0b\xFF"s), "YQBi/w==");
  EXPECT_EQ(CAlgorithmUtil::fromBase64("YQBi/w=="), "a\0b\xFF"s);
  EXPECT_EQ(CAlgorithmUtil::fromBase64("not base64!"), "");

  std::string packed;
  snappy::Compress("squeeze", 7, &packed);
  // Packed data begins with its unpacked length. The second input claims far more than it holds
  // and must give an empty text.
  EXPECT_EQ(vrn::CZipUtil::UnCompressBySnappy(packed), "squeeze");
  EXPECT_EQ(vrn::CZipUtil::UnCompressBySnappy("\xFF\xFF\xFF\xFF\x0F"
                                              "claims 4 GiB"),
            "");
}

TEST(HostUtilTest, AWrittenFileIsPrivateAndReplacesALinkInsteadOfFollowingIt) {
  TempDir temp;
  WriteFile(temp / "victim", "kept");
  fs::create_symlink(temp / "victim", temp / "file");

  vrn::CFileCom file;
  ASSERT_TRUE(file.open(temp / "file", vrn::CFileCom::OpenFlag::kWrite));
  ASSERT_TRUE(file.write("one \n\ntwo") && file.close());
  EXPECT_EQ(ReadFile(temp / "victim"), "kept");
  // The link itself is gone by now, so this reads the mode of the new file and not the victim's.
  EXPECT_EQ(fs::status(temp / "file").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(file.open(temp / "file", vrn::CFileCom::OpenFlag::kRead));
  std::vector<std::string> lines;
  // Each round makes a new reader, so the reading position has to live in the file, and a reader
  // must not take more than its line.
  for (std::string line; vrn::CFileLineReader(file).ReadLine(&line);) lines.push_back(line);
  EXPECT_THAT(lines, ElementsAre("one ", "", "two"));

  std::string content;
  // The file has 9 bytes, so a limit equal to its size is still enough.
  EXPECT_FALSE(vrn::CFileUtil::ReadFullFile(temp / "file", &content, 8));
  EXPECT_TRUE(vrn::CFileUtil::ReadFullFile(temp / "file", &content, 9));
}

TEST(HostUtilTest, ATestDrivesBothClocksAndTheSleep) {
  FakeClock clock;
  std::thread sleeper([] { vrn::CToolUtil::msleep(3'600'000); });
  // If the clock moved before the thread slept, the sleep would begin after the jump and join()
  // would never return.
  EXPECT_TRUE(clock.WaitForSleepers(1));
  clock.AdvanceSeconds(3600);
  sleeper.join();

  EXPECT_EQ(vrn::CGetTickClock::GetClock(), FakeClock::kStartTick + 3'600'000);
  EXPECT_EQ(vrn::CTimeUtil::GetCurrentDataTime().QuickToString(), "2023-11-14 23:13:20");
  EXPECT_EQ(vrn::CTimeUtil(INT64_MAX).QuickToString(), "");
}

}  // namespace
