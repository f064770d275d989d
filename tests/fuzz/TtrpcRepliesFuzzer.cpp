// What a guest's agent sends on the control channel, while a call of each kind waits. Their stream
// ids are 101 (pod information), 103 and 105 (the two loads), 107 (hashes) and 109 (file content).

#include <filesystem>

#include "src/Vexa/ProbeObject.h"
#include "src/Vexa/VexaCtrlConnection.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/src/Vexa/Completions.h"
#include "tests/src/Vexa/RawPeer.h"
#include "tests/support/FakeEventEngine.h"

namespace {

// Like the pod instance, it calls the connection and destroys it from inside its notices.
struct Owner final : VexaCtrlConnection::Delegate {
  void OnCtrlConnReady(const AgentPodInfo& info) override {
    Require(++ready_notices == 1, "a call is answered once");
    if (const auto release = ParseKernelRelease(info.kernel_ver)) {
      Require(release->version.find('/') == std::string::npos,
              "a guest cannot choose the probe object's directory", release->version);
    }
    GetEBPFObjectPath(info.kernel_ver);
  }
  void OnEBPFLoaded(bool loaded) override {
    Require(++load_notices <= 2, "a load is answered once");
    if (loaded) connection->StopEBPFProg(GetUnwantedPrograms(0));
  }
  void OnCtrlConnError(int /*error*/) override { connection.reset(); }
  void OnCtrlConnClose() override { connection.reset(); }

  int ready_notices = 0;
  int load_notices = 0;
  std::unique_ptr<VexaCtrlConnection> connection = std::make_unique<VexaCtrlConnection>(this);
};

void RequireOneCompletion(const Completions& done) {
  Require(done.results.size() == 1, "each request completes exactly once");
  Require((done.results[0] == kRequestAnswered) == (done.responses[0] != nullptr),
          "an answered request, and no other, has a response");
}

}  // namespace

void FuzzOne(std::string_view input) {
  FakeClock clock;
  FakeEventEngine loop(clock);
  const std::string path = fuzz_host::AppDir() + "/ctrl";
  RawPeer agent;
  agent.Listen(path);
  Owner owner;
  Require(owner.connection->Init(path), "the control channel connects");
  agent.Accept();
  std::filesystem::remove(path);

  const auto hashes = vrn::MakeRef<Completions>();
  const auto content = vrn::MakeRef<Completions>();
  owner.connection->LoadEBPF("probes.o");
  owner.connection->LoadEBPFCORE("probes.o");
  owner.connection->StartRequest(hashes->NewHashRequest());
  owner.connection->StartRequest(content->New<GetFileContentRequest>());

  agent.Send(input);
  loop.RunUntilIdle();
  agent.Close();
  loop.RunUntilIdle();

  Require(!owner.connection, "the owner hears of the channel's end");
  RequireOneCompletion(*hashes);
  RequireOneCompletion(*content);
  if (content->responses[0]) {
    Require(content->ResponseAt<GetFileContentResponse>(0).data.size() <= input.size(),
            "content is no longer than what was sent");
  }
}
