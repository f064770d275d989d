#include <gtest/gtest.h>

#include "src/file_type/FileTypeChecker.h"
#include "src/file_type/FileTypeDetectorKeeper.h"
#include "tests/support/FakePod.h"
#include "tests/support/TestHost.h"

namespace {

using enum FileType;

// Hands out no more than `most` bytes at a time.
class StingyService final : public FakePodService {
 public:
  int ReadFile(const char* path, uint64_t offset, uint32_t size, char* buffer,
               std::string* error_text) override {
    return FakePodService::ReadFile(path, offset, std::min(size, most), buffer, error_text);
  }

  uint32_t most = kMaxReadSize;
};

class FileTypeCheckerTest : public testing::Test {
 protected:
  FileTypeCheckerTest() {
    host.SealRules("scriptfilter", ReadFile(BRENLO_SOURCE_DIR "/rules/scriptfilter.xml"));
    host.SealRules("plusfilter", ReadFile(BRENLO_SOURCE_DIR "/rules/plusfilter.xml"));
    FileTypeDetectorKeeper::GetInstance()->Init();
    Configure({});
  }

  void Configure(const ConfigMan::Texts& texts) { checker.OnConfigChanged(*MakeConfig(texts)); }

  // The type, and how many reads it took.
  std::pair<FileType, int> Check(const std::string& path, const std::string& content) {
    guest->SetFile("/root.sh" + path, {.content = content});
    const int before = guest->reads();
    const FileType type = checker.GetFileType("/root.sh" + path, path, content.size());
    return {type, guest->reads() - before};
  }

  TestHost host;
  const vrn::scoped_refptr<StingyService> guest = vrn::MakeRef<StingyService>();
  FileTypeChecker checker{guest};
  const std::string padding = std::string(1000, ' ');
};

TEST_F(FileTypeCheckerTest, TheExampleRulesTellFilesApartWithNoMoreReadsThanNeeded) {
  const std::string shell = "<?php system($_GET['c']);";
  const std::tuple<std::string, std::string, FileType, int> cases[] = {
      {"/bin/sh", ReadFile("/bin/sh"), kExec, 1},
      {"/a.dll", padding, kExec, 0},
      {"/a.sh", "ls", kScript, 0},
      {"/a.py", "pass", kScript, 0},
      {"/a.pl", "1;", kScript, 0},
      {"/run", "#!/bin/bash -e\n" + padding, kScript, 1},
      {"/run", "#!/usr/bin/env python3\n", kScript, 1},
      {"/run", "#! /usr/bin/perl -w\n", kScript, 1},
      {"/run", "#!/usr/bin/ssh\n/bin/sh", kOther, 1},
      {"/a.php", shell, kWeb, 1},
      {"/a.php", "<?php eval(base64_decode('AA=='));", kWeb, 1},
      {"/a.asp", "<% Execute Request(\"c\") %>", kWeb, 1},
      {"/a.aspx", "CreateObject(\"WScript.Shell\")", kWeb, 1},
      {"/a.jsp", "<% Runtime.getRuntime().exec(request.getParameter(\"c\")); %>", kWeb, 1},
      {"/a.php", "<?php echo $_GET['name'];", kOther, 1},
      {"/a.php", padding + shell, kOther, 2},  // the web detector never sees the second read
      {"/a.txt", shell + padding, kOther, 2},
      {"/a.log", "#!/bin/sh" + padding, kOther, 1},
  };
  for (const auto& [path, content, type, reads] : cases) {
    EXPECT_EQ(Check(path, content), std::pair(type, reads)) << path << " " << content.substr(0, 40);
  }
  EXPECT_EQ(host.CountLogged(vrn::VrnLogLevel::kError, ""), 0);
}

TEST_F(FileTypeCheckerTest, ATypeIsLookedForOnlyWithinItsLimitAndWhileItIsOn) {
  Configure({{"vexa_max_file_size_script", "4"}, {"vexa_web_info", "0"}});
  EXPECT_EQ(Check("/a.sh", "1234").first, kScript);
  EXPECT_EQ(Check("/a.sh", "12345").first, kOther);
  EXPECT_EQ(Check("/a.asp", "WScript.Shell").first, kOther);

  Configure({{"vexa_bin_info", "0"}, {"vexa_script_info", "0"}, {"vexa_web_info", "0"}});
  EXPECT_EQ(Check("/a.sh", "1234"), std::pair(kTooLarge, 0));
}

TEST_F(FileTypeCheckerTest, TheSecondReadGoesOnWhereTheFirstEnded) {
  const std::string script = "#!/bin/sh\n" + padding;
  Configure({{"vexa_file_read1", "4"}, {"vexa_file_read2", "5"}});
  EXPECT_EQ(Check("/run", script), std::pair(kScript, 2));
  Configure({{"vexa_file_read1", "4"}, {"vexa_file_read2", "4"}});
  EXPECT_EQ(Check("/run", script), std::pair(kOther, 2));

  Configure({});
  guest->most = 5;
  EXPECT_EQ(Check("/run", script), std::pair(kScript, 2));
}

TEST_F(FileTypeCheckerTest, WithoutContentOnlyTheNameDecides) {
  guest->SetFile("/shrunk", {});
  EXPECT_EQ(checker.GetFileType("/shrunk", "/shrunk", 1000), kOther);
  EXPECT_EQ(checker.GetFileType("/gone", "/gone", 1000), kOther);
  EXPECT_EQ(guest->reads(), 2);

  FileTypeChecker without_service(nullptr);
  without_service.OnConfigChanged(*MakeConfig());
  EXPECT_EQ(without_service.GetFileType("/a.sh", "/a.sh", 1), kScript);
  EXPECT_EQ(without_service.GetFileType("/run", "/run", 1), kOther);
}

}  // namespace
