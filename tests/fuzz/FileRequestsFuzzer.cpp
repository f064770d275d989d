// The server's two upload messages. The input is the "data" of a request for a file, and then a
// whole message, which both handlers get. No endpoint is set, so nothing is posted.

#include "host/api/AlgorithmUtil.h"
#include "src/common/Json.h"
#include "src/data/PodDataContext.h"
#include "src/file_upload/FileUpload.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePod.h"
#include "tests/support/ServerMessages.h"

namespace {

constexpr uint64_t kChunkGapMs = 100;
constexpr int kRequests = 2;

// The large one takes two chunks and the temporary file.
const std::string kSmallFile = "hello\n";
const std::string kLargeFile(11000, 'x');

// In JSON that parses, these can only be the beginnings of the two members.
std::string WithCredentials(const std::string& json) {
  return fuzz_host::PlantSecret(fuzz_host::PlantSecret(json, R"(,"ak":"-)"), R"(,"sk":"-)");
}

// Lets the upload thread take one request, and waits until it has done with it.
void RunCycle(FakeClock& clock) {
  do {
    clock.Advance(clock.Sleeps().back());
    Require(clock.WaitForSleepers(1), "the upload thread comes to rest");
  } while (clock.Sleeps().back() == kChunkGapMs);
}

void Serve(const std::string& request, const std::string& message) {
  const auto config = vrn::MakeRef<PodConfig>();
  config->Update({{"stop_monitor", "0"}, {"vexa_max_upload_mem_file", "100"}});
  const auto files = vrn::MakeRef<FakePodService>();
  files->SetFile("/small", {kSmallFile});
  files->SetFile("/large", {kLargeFile});
  files->SetFile("/empty", {});
  files->SetFile("/locked", {.content = kSmallFile, .readable = false});
  FakePodRouter router;
  router.AddPod(vrn::MakeRef<PodDataContext>(PodIdInfo{"pod"}, files, config));

  FakeClock clock;
  FileUpload upload;
  Require(upload.Init(config) && clock.WaitForSleepers(1), "the upload thread starts");
  standin::DeliverMessage(FileGetHandler::kType, request);
  standin::DeliverMessage(UploadSecurityHandler::kType, message);
  standin::DeliverMessage(FileGetHandler::kType, message);
  const size_t queued = fuzz_host::CountLogged("FileUpload queue ");
  Require(queued <= kRequests, "a request is queued once at most");
  for (size_t i = 0; i < queued; ++i) RunCycle(clock);
  clock.SkipSleeps();
}

}  // namespace

void FuzzOne(std::string_view input) {
  const auto [data, message] = SplitInput<2>(input);
  Serve(JsonObject({{"obj_id", "pod"}, {"data", WithCredentials(data)}}), WithCredentials(message));

  size_t last_answers = 0;
  std::string content;
  for (const standin::Message& answer : fuzz_host::TakeSent()) {
    const rapidjson::Document body = RequireJson(answer.payload);
    content += vrn::CAlgorithmUtil::fromBase64(GetJsonStringField(body, "content"));
    if (answer.type == "T_MSG_FILE_CONTENT" && body["is_end"] == 0) continue;
    ++last_answers;
    const std::string sent = std::exchange(content, {});
    if (body["result"] != "success") continue;
    Require(vrn::CAlgorithmUtil::GetBufferSha256_s(sent) == GetJsonStringField(body, "sha256"),
            "a file goes out whole, and only to whoever knows its hash", answer.payload);
  }
  Require(last_answers == fuzz_host::CountLogged("vexa start upload "),
          "each upload that starts is answered exactly once");
}
