/*
 * Tests the container runtime client against a real library and documents that the test writes for
 * it. InspectPod() asks for a pod's status, and WritePodDocument() or RemovePodDocument() decides
 * beforehand whether the library can answer. The fake clock moves the two waiting times, five
 * minutes for a library that was not found and one minute for a blocked id. The last test calls
 * the parser alone, without a library.
 */
#include <gmock/gmock.h>

#include <filesystem>

#include "sandbox/PodFiles.h"
#include "src/CRIClient.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestHost.h"

namespace {

using Level = vrn::VrnLogLevel;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

class CRIClientTest : public testing::Test {
 protected:
  // Not part of the set-up, so that a test can begin without the library.
  void InstallLibrary() {
    std::filesystem::create_symlink(BRENLO_OUT_DIR "/libcri.so", host.app_dir() + "/libcri.so");
  }
  bool InspectPod(const std::string& id = "pod-1") {
    // Cleared first, so that whatever is found afterwards comes from this call.
    info = labels = annotations = {};
    return client->InspectPodStatus(id, &info, &labels, &annotations);
  }

  // Declared first, so the fake time is in place before the client is made and until after it is
  // gone.
  FakeClock clock;
  TestHost host;
  sandbox::PodFiles pod{host.app_dir(), "pod-1"};
  vrn::scoped_refptr<CRIClient> client = vrn::MakeRef<CRIClient>();
  ICRIClient::TextMap info, labels, annotations;
};

TEST_F(CRIClientTest, AMissingLibraryIsLookedForAgainAfterFiveMinutes) {
  pod.WritePodDocument({{"app", "web"}}, {{"note", "n"}});
  EXPECT_FALSE(InspectPod());
  EXPECT_TRUE(host.Logged(Level::kError, "CreateCRIObject module not found, path:"));
  InstallLibrary();
  // One millisecond short of the 300,000: the library is there by now, but it is not looked for,
  // and no second error is logged.
  clock.Advance(299'999);
  EXPECT_FALSE(InspectPod());
  EXPECT_EQ(host.CountLogged(Level::kError, "CreateCRIObject Get Proc failed!"), 1);

  clock.Advance(1);
  ASSERT_TRUE(InspectPod());
  EXPECT_THAT(labels, ElementsAre(Pair("app", "web")));
  EXPECT_THAT(annotations, ElementsAre(Pair("note", "n")));
}

TEST_F(CRIClientTest, TheSixthFailureBlocksAnIdForAMinute) {
  InstallLibrary();
  // Five failures do not block yet. The success after them does not reset the count either, so the
  // next failure is the sixth.
  for (int failure = 0; failure < 5; ++failure) EXPECT_FALSE(InspectPod());
  pod.WritePodDocument({});
  EXPECT_TRUE(InspectPod());
  pod.RemovePodDocument();
  EXPECT_FALSE(InspectPod());
  // The error code shows that the library was still asked for this sixth failure.
  EXPECT_THAT(info, Contains(Pair("error_code", "5")));

  pod.WritePodDocument({});
  clock.Advance(60'000);
  // After exactly 60,000 ms the id is still blocked. The empty info and the unchanged count of log
  // lines show that the library was not asked.
  EXPECT_FALSE(InspectPod());
  EXPECT_THAT(info, IsEmpty());
  EXPECT_EQ(host.CountLogged(Level::kError, "CRIClient InspectPodStatus failed! id:pod-1"), 6);
  clock.Advance(1);
  EXPECT_TRUE(InspectPod());
}

TEST_F(CRIClientTest, TheMemoryOfFailuresIsBounded) {
  InstallLibrary();
  for (int failure = 0; failure < 6; ++failure) InspectPod();
  pod.WritePodDocument({});
  // 5,120 other ids leave pod-1 blocked, and one further id pushes it out, although the clock has
  // not moved.
  for (int other = 0; other < 5120; ++other) InspectPod(std::to_string(other));
  EXPECT_FALSE(InspectPod());
  InspectPod("one more");
  EXPECT_TRUE(InspectPod());
}

TEST_F(CRIClientTest, AContainerRecordIsFilledFromStatusAndInspectDocument) {
  InstallLibrary();
  const std::string id = pod.AddContainer({
      .name = "web",
      .image_name = "web:1",
      .image_id = "sha256:ab",
      .started_at = "2024-01-02T03:04:05.9Z",
      .pid = 42,
      .env = {"LD_LIBRARY_PATH=/lib", "SECRET=x", "RequestedIP=", "RequestedIP=10.0.0.7",
              "RequestedIP=10.0.0.8", "HOSTNAME=web-0", "ZVI_CONTAINER_TYPE=sidecar",
              "ZVI_CONTAINER_TYPE", "KUBERNETES_SERVICE_HOST=10.0.0.1"},
      .args = {"serve", "-v"},
      .capabilities = std::vector<std::string>(30, "CAP_SETUID"),
      .mounts = {{"/data", "/srv/data"}},
      .annotations = {{"io.kubernetes.product.instance-id", "i-1"}},
      .privileged = true,
  });

  ContainerRecord record;
  ASSERT_TRUE(client->GetContainerdInfoByID(id, &record));
  EXPECT_EQ(record.container_id, id);
  EXPECT_EQ(record.container_name, "web");
  EXPECT_EQ(record.image_name, "web:1");
  EXPECT_EQ(record.image_id, "sha256:ab");
  EXPECT_EQ(record.started_at, "2024-01-02T03:04:05Z");
  EXPECT_EQ(record.sandbox_id, "pod-1");
  EXPECT_EQ(record.pid, 42);
  // Only listed variables are kept, so SECRET is gone. The address, host name and type go to
  // fields of their own.
  EXPECT_THAT(record.env, ElementsAre("LD_LIBRARY_PATH=/lib", "KUBERNETES_SERVICE_HOST=10.0.0.1"));
  EXPECT_EQ(record.requested_ip, "10.0.0.7");
  EXPECT_EQ(record.hostname, "web-0");
  EXPECT_EQ(record.container_type, "sidecar");
  EXPECT_THAT(record.args, ElementsAre("serve", "-v"));
  // Thirty names of ten characters make 300 even without separators, so the text has been cut.
  EXPECT_EQ(record.capabilities.size(), 131);
  // Source and destination stand the other way round than in the container's description above.
  EXPECT_THAT(record.mounts, ElementsAre(testing::FieldsAre("/srv/data", "/data")));
  EXPECT_EQ(record.instance_id, "i-1");
  EXPECT_TRUE(record.privileged);

  EXPECT_FALSE(client->GetContainerdInfoByID("unknown", &record));
  EXPECT_EQ(standin::ExceptionValue("kata_inspect_container"), 1);
}

TEST_F(CRIClientTest, ABrokenInspectDocumentIsLoggedWithoutItsSecrets) {
  // Each text fails at a later stage than the one before. The 26 is the length of the first text,
  // and the huge pid alone does not end the parsing.
  const std::tuple<const char*, Level, const char*> cases[] = {
      {R"({"env":["PASSWORD=hunter2")", Level::kError, " failed to parse doc 26 "},
      {R"({"sandboxID":5})", Level::kError, "Failed to find sandboxId"},
      {R"({"pid":1e300,"runtimeSpec":{}})", Level::kError, "Failed to find runtimeSpec->process"},
      {R"({"config":{"linux":{"security_context":{"privileged":true}}}})", Level::kWarn,
       "Failed to find config->mounts"},
  };
  for (const auto& [text, level, line] : cases) {
    ContainerRecord record;
    EXPECT_FALSE(CRIClient::ParseContainerdInfoInspect(text, &record));
    // The last document says privileged, but a record whose parsing failed must not show it.
    EXPECT_FALSE(record.privileged);
    EXPECT_TRUE(host.Logged(level, std::string("CRIClient ParseContainerdInfoInspect, ") + line))
        << line;
  }
  EXPECT_EQ(host.CountLogged("hunter2"), 0);
}

}  // namespace
