#include <gmock/gmock.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <optional>

#include "host/api/LibLoader.h"
#include "host/api/VexaLibrary.h"
#include "tests/support/TestHost.h"

namespace {

using std::filesystem::create_symlink;

class GuestFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root + "/etc/motd", "welcome");
    ASSERT_TRUE(library.load());
    create = reinterpret_cast<CreateVexaContextFunc>(library.resolve("CreateVexaContext"));
    IVexaError* error = nullptr;
    context = create("", "p1", &error);
    ASSERT_NE(context, nullptr);
    files = context->FileAccess();
  }
  void TearDown() override {
    if (context) context->Release();
  }

  std::optional<std::string> Read(const char* path, uint64_t offset = 0, uint32_t size = 100) {
    const char* data = nullptr;
    const int count = files->Read(path, offset, size, &data);
    if (count < 0) return std::nullopt;
    return std::string(data, count);
  }

  TestHost host;
  const std::string root = host.app_dir() + "/guests/p1";
  vrn::CLibLoader library{"libvexa_service.so"};
  CreateVexaContextFunc create = nullptr;
  IVexaContext* context = nullptr;
  IVexaFileAccess* files = nullptr;
};

TEST_F(GuestFilesTest, ServesRangesAttributesAndLinks) {
  EXPECT_EQ(Read("/etc/motd", 3, 2), "co");
  EXPECT_EQ(Read("/etc/motd", 7), "");

  const utimbuf times = {.actime = 1, .modtime = 1700000000};
  utime((root + "/etc/motd").c_str(), &times);
  VexaFileAttr attr;
  ASSERT_EQ(files->GetAttr("/etc/motd", &attr), 0);
  EXPECT_EQ(attr.size, 7u);
  EXPECT_EQ(attr.mtime, times.modtime);
  EXPECT_GT(attr.ctime, times.modtime);

  create_symlink("/nowhere", root + "/link");
  int code = 0;
  EXPECT_STREQ(files->ReadLink("/link", &code), "/nowhere");
  EXPECT_EQ(files->ReadLink("/etc/motd", &code), nullptr);
  EXPECT_NE(code, 0);
}

TEST_F(GuestFilesTest, NothingLeadsOutOfTheRoot) {
  WriteFile(root + "/../secret", "the node's");
  create_symlink(root + "/../secret", root + "/absolute");
  create_symlink("../secret", root + "/relative");
  create_symlink("/etc", root + "/inside");
  for (const char* path : {"/../secret", "../secret", "/absolute", "/relative"}) {
    EXPECT_EQ(Read(path), std::nullopt) << path;
  }
  EXPECT_EQ(Read("/../inside/motd"), "welcome");
}

TEST_F(GuestFilesTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
  for (const char* path : {"/pipe", "/etc", "/missing"}) {
    EXPECT_EQ(Read(path), std::nullopt) << path;
    EXPECT_THAT(files->LastError()->Info(), testing::StartsWith(path));
  }
}

TEST_F(GuestFilesTest, UnknownPodsAndPathsGetAnError) {
  for (const char* id : {"p2", "..", "p1/etc", ""}) {
    IVexaError* error = nullptr;
    EXPECT_EQ(create("", id, &error), nullptr) << id;
    ASSERT_NE(error, nullptr);
    error->Release();
  }
}

}  // namespace
