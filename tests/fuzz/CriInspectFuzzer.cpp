// The container runtime's inspect document, through to the events of its container.

#include "src/CRIClient.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/fuzz/FuzzNode.h"

namespace {

constexpr std::string_view kSecretEntry = R"("PASSWORD=",)";

// An entry of the environment that the module has no use for.
std::string PlantPassword(std::string document) {
  const size_t at = document.find(kSecretEntry);
  if (at == std::string::npos) return document;
  return document.replace(at, kSecretEntry.size(),
                          fuzz_host::PlantSecret(std::string(kSecretEntry), "="));
}

}  // namespace

void FuzzOne(std::string_view input) {
  ContainerRecord record;
  CRIClient::ParseContainerdInfoInspect(PlantPassword(std::string(input)), &record);
  for (const std::string& entry : record.env) {
    Require(!entry.starts_with("PASSWORD=" + std::string(fuzz_host::kSecret)),
            "only the wanted environment is kept", entry);
  }

  // The secret could have been moved to where it is meant to be reported.
  record = {};
  if (!CRIClient::ParseContainerdInfoInspect(input, &record)) return;
  Require(Play({.container = record}).count("T_MSG_PROC") >= 2, "no document hides an exec");
}
