#include <gmock/gmock.h>

#include <filesystem>

#include "src/Vexa/PodInfoCRIRequest.h"
#include "src/Vexa/VexaServiceImpl.h"
#include "tests/support/FakePod.h"
#include "tests/support/TestHost.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;
using vrn::VrnLogLevel;

// A runtime library whose reads answer the counts that the test lines up.
struct ScriptedLibrary final : IVexaContext, IVexaFileAccess {
  IVexaFileAccess* FileAccess() override { return this; }
  void Release() override { ++releases; }
  int GetAttr(const char* /*path*/, VexaFileAttr* /*attr*/) override { return -1; }
  const char* ReadLink(const char* /*path*/, int* /*error_code*/) override { return nullptr; }
  IVexaError* LastError() override { return nullptr; }
  int Read(const char* /*path*/, uint64_t offset, uint32_t size, const char** data) override {
    *data = bytes.data();
    asked.emplace_back(offset, size);
    return answers.at(asked.size() - 1);
  }

  int ReadFile(uint32_t size, std::vector<int> counts) {
    answers = std::move(counts);
    asked.clear();
    std::vector<char> buffer(size);
    std::string error;
    return VexaService(VexaContextPtr(this)).ReadFile("/f", 100, size, buffer.data(), &error);
  }

  const std::string bytes = std::string(20000, 'x');
  std::vector<int> answers;
  std::vector<std::pair<uint64_t, uint32_t>> asked;
  int releases = 0;
};

TEST(VexaServiceTest, ReadsInPiecesUntilOneComesBackShort) {
  ScriptedLibrary library;
  EXPECT_EQ(library.ReadFile(40000, {16384, 16384, 7232}), 40000);
  EXPECT_THAT(library.asked, ElementsAre(Pair(100, 16384), Pair(16484, 16384), Pair(32868, 7232)));
  EXPECT_EQ(library.releases, 1);

  EXPECT_EQ(library.ReadFile(40000, {16384, 3616}), 20000);
  EXPECT_EQ(library.ReadFile(40000, {16384, 0}), 16384);
}

TEST(VexaServiceTest, APieceThatFailsOrOverflowsFailsTheWholeRead) {
  ScriptedLibrary library;
  EXPECT_EQ(library.ReadFile(40000, {16384, -1}), -999);
  EXPECT_EQ(library.ReadFile(16400, {16384, 17}), -999);
}

TEST(VexaServiceTest, BadArgumentsNeverReachTheLibrary) {
  ScriptedLibrary library;
  EXPECT_EQ(library.ReadFile(52428800, {0}), 0);
  EXPECT_EQ(library.ReadFile(52428801, {}), -998);

  VexaService service{VexaContextPtr(&library)};
  char byte = 0;
  EXPECT_EQ(service.ReadFile("/f", 0, 0, &byte, nullptr), -998);
  EXPECT_EQ(service.ReadFile(nullptr, 0, 1, &byte, nullptr), -998);
  EXPECT_EQ(service.ReadFile("/f", 0, 1, nullptr, nullptr), -998);
}

TEST(VexaServiceTest, ServesAGuestThroughTheLoadedLibrary) {
  const TestHost host;
  const std::string root = host.app_dir() + "/guests/pod";
  std::string content;
  for (int i = 0; content.size() < 40000; ++i) content += std::to_string(i);
  WriteFile(root + "/file", content);
  std::filesystem::create_symlink("/file", root + "/link");
  const auto service = CreatePodService("pod");
  ASSERT_TRUE(service);

  std::string buffer(50000, '\0');
  buffer.resize(service->ReadFile("/file", 7, buffer.size(), buffer.data(), nullptr));
  EXPECT_EQ(buffer, content.substr(7));
  VexaFileAttr attr;
  EXPECT_EQ(service->GetFileAttr("/file", &attr, nullptr), 0);
  EXPECT_EQ(attr.size, content.size());
  int code = 0;
  EXPECT_EQ(service->ReadLink("/link", &code, nullptr), "/file");

  std::string error;
  EXPECT_EQ(service->ReadLink("/no-link", &code, &error), "");
  EXPECT_EQ(code, ENOENT);
  EXPECT_THAT(error, HasSubstr("/no-link"));
  EXPECT_EQ(service->GetFileAttr("/no-attr", &attr, &error), -999);
  EXPECT_THAT(error, HasSubstr("/no-attr"));
  EXPECT_EQ(service->ReadFile("/no-data", 0, 1, buffer.data(), &error), -999);
  EXPECT_THAT(error, HasSubstr("/no-data"));

  EXPECT_FALSE(CreatePodService("stranger"));
  EXPECT_TRUE(host.Logged(VrnLogLevel::kError, "CreatePodService vexa error, code:2"));
}

void ExpectOneAttemptOnly(const TestHost& host, const std::string& line) {
  WriteFile(host.app_dir() + "/guests/pod/file", "");
  EXPECT_FALSE(CreatePodService("pod"));
  std::filesystem::remove(host.app_dir() + "/libvexa_service.so");
  EXPECT_FALSE(CreatePodService("pod"));
  EXPECT_EQ(host.CountLogged(VrnLogLevel::kError, line), 1);
}

TEST(VexaServiceTest, ALibraryThatDoesNotLoadIsNotTriedAgain) {
  const TestHost host;
  WriteFile(host.app_dir() + "/libvexa_service.so", "not a library");
  ExpectOneAttemptOnly(host, "CreatePodService load library failed, libvexa_service.so");
}

TEST(VexaServiceTest, ALibraryWithoutTheEntryIsNotTriedAgain) {
  const TestHost host;
  std::filesystem::create_symlink(BRENLO_OUT_DIR "/libvrn_host.so",
                                  host.app_dir() + "/libvexa_service.so");
  ExpectOneAttemptOnly(host, "CreatePodService Get 'CreateVexaContext' failed!");
}

TEST(OSReleaseTest, ComesFromTheVendorFileOrElseThePrettyName) {
  const struct {
    std::string redhat_release;
    std::string os_release;
    std::string expected;
  } cases[] = {
      {" Vendor 7.9\n", "PRETTY_NAME=Other\n", "Vendor 7.9"},
      {" \n", "ID=x\nPRETTY_NAME=\"Guest 1 (\"a\")\" \r\nID=y\n", "Guest 1 (\"a\")"},
      {"", "PRETTY_NAME= G\n", "G"},
      {"", "PRETTY_NAME=\"\"\nID=x\n", ""},
      {"", "PRETTY_NAME=\r\n", ""},
      {"", "PRETTY_NAME=\"No line feed\"", ""},
      {"", "PRETTY_NAME=\"", ""},
      {"", std::string(4090, '#') + "PRETTY_NAME=Too far\n", ""},
  };
  FakePodService guest;
  EXPECT_EQ(GetOSRelease(guest), "");
  for (const auto& test : cases) {
    guest.SetFile("/etc/redhat-release", {test.redhat_release});
    guest.SetFile("/etc/os-release", {test.os_release});
    EXPECT_EQ(GetOSRelease(guest), test.expected) << test.os_release;
  }
}

}  // namespace
