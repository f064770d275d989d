#pragma once

#include <rapidjson/document.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/lib/StandIn.h"

// Each fuzzer defines this. It must leave nothing behind that changes what the next input does.
void FuzzOne(std::string_view input);

// Ends the run as a finding, unless the promise holds.
void Require(bool holds, std::string_view promise, std::string_view evidence = {});
// Requires the text to be JSON in valid UTF-8.
rapidjson::Document RequireJson(std::string_view text);

// An input that stands for several texts has this between them.
inline constexpr std::string_view kInputSeparator = "\n--\n";

// Texts that are missing are empty.
template <size_t kCount>
std::array<std::string, kCount> SplitInput(std::string_view input) {
  std::array<std::string, kCount> texts;
  for (size_t i = 0; i + 1 < kCount; ++i) {
    const size_t end = input.find(kInputSeparator);
    texts[i] = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size()
                                                      : end + kInputSeparator.size());
  }
  texts.back() = input;
  return texts;
}

// The stand-in host of a fuzzer's process. It has the example rules sealed and logs at every level.
// Of every message it requires JSON in valid UTF-8, and of every log line that it lacks kSecret.
namespace fuzz_host {

// No input holds this, so it is only where a fuzzer has planted it.
inline constexpr std::string_view kSecret = "pl4nted-s3cret";
// The text, with kSecret after each occurrence of `lead`.
std::string PlantSecret(std::string text, std::string_view lead);

const std::string& AppDir();
// What has been sent since the input began, or since the last call.
std::vector<standin::Message> TakeSent();
// How many lines logged during this input begin with the text.
size_t CountLogged(std::string_view beginning);

}  // namespace fuzz_host
