#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "src/file_upload/PodFileReader.h"
#include "tests/src/file_upload/Requests.h"
#include "tests/support/FakePod.h"
#include "tests/support/TestHost.h"
#include "tests/support/UploadServer.h"

namespace {

namespace fs = std::filesystem;

class PodFileReaderTest : public testing::Test {
 protected:
  void Open(const std::string& content) {
    service->SetFile("/file", {content});
    reader.emplace(service);
    ASSERT_TRUE(reader->IsFile("/file"));
  }

  TestHost host;
  const std::string temp_file = host.temp() / "copy";
  vrn::scoped_refptr<FakePodService> service = vrn::MakeRef<FakePodService>();
  std::optional<PodFileReader> reader;
};

TEST_F(PodFileReaderTest, CopiesInPiecesToAFileThatEndsWithTheReader) {
  for (const auto& [size, pieces] : {std::pair(131072, 1), std::pair(131073, 2)}) {
    const std::string content = BinaryContent(size);
    const int reads_before = service->reads();
    Open(content);
    ASSERT_TRUE(reader->CopyToTempFile(temp_file));
    EXPECT_EQ(service->reads() - reads_before, pieces);
    EXPECT_TRUE(ReadFile(temp_file) == content);
    EXPECT_EQ(reader->GetSha256(), Sha256Text(content));
    reader.reset();
    EXPECT_FALSE(fs::exists(temp_file));
  }
}

TEST_F(PodFileReaderTest, ServesChunksUpToTheEndAndNoFurther) {
  for (const bool in_memory : {true, false}) {
    Open("0123456789");
    ASSERT_TRUE(in_memory ? reader->ReadToMemory() : reader->CopyToTempFile(temp_file));
    EXPECT_EQ(reader->ReadChunk(7, 3), "789");
    EXPECT_EQ(reader->ReadChunk(7, 4), std::nullopt);
    EXPECT_EQ(reader->ReadChunk(UINT64_MAX, 2), std::nullopt);
    EXPECT_EQ(reader->ReadChunk(0, 5), "01234");
  }
}

TEST_F(PodFileReaderTest, AFileThatShrankIsNotFetched) {
  Open(BinaryContent(200'000));
  service->SetFile("/file", {BinaryContent(199'999)});
  EXPECT_FALSE(reader->ReadToMemory());
  EXPECT_FALSE(reader->CopyToTempFile(temp_file));
  EXPECT_FALSE(fs::exists(temp_file));
  EXPECT_EQ(reader->GetSha256(), "");

  service->RemoveFile("/file");
  EXPECT_FALSE(reader->CopyToTempFile(temp_file));
  EXPECT_TRUE(host.Logged(vrn::VrnLogLevel::kDebug, "upload file ReadFile error:no such file"));
}

TEST_F(PodFileReaderTest, TheCopyIsPrivateAndFollowsNoLink) {
  const std::string victim = host.temp() / "victim";
  WriteFile(victim, "untouched");
  fs::create_symlink(victim, temp_file);

  Open("tenant data");
  ASSERT_TRUE(reader->CopyToTempFile(temp_file));
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_EQ(fs::symlink_status(temp_file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// An empty hash would match a request that carries none.
TEST_F(PodFileReaderTest, ACopyThatCannotBeHashedFails) {
  struct CopyRemover : FakePodService {
    int ReadFile(const char* path, uint64_t offset, uint32_t size, char* buffer,
                 std::string* error_text) override {
      fs::remove(copy);
      return FakePodService::ReadFile(path, offset, size, buffer, error_text);
    }
    std::string copy;
  };
  const auto remover = vrn::MakeRef<CopyRemover>();
  remover->copy = temp_file;
  service = remover;

  Open("content");
  EXPECT_FALSE(reader->CopyToTempFile(temp_file));
}

TEST_F(PodFileReaderTest, AFullDiskFailsTheCopy) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit usual{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &usual), 0);
  const rlimit tight{.rlim_cur = 10, .rlim_max = usual.rlim_max};

  // The small one is buffered, so only closing the file fails.
  for (const size_t size : {100, 100'000}) {
    Open(BinaryContent(size));
    setrlimit(RLIMIT_FSIZE, &tight);
    const bool copied = reader->CopyToTempFile(temp_file);
    setrlimit(RLIMIT_FSIZE, &usual);
    EXPECT_FALSE(copied) << size;
    EXPECT_FALSE(fs::exists(temp_file));
  }
}

}  // namespace
