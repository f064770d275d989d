#include "tests/fuzz/FuzzHost.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>

#include "tests/support/TempDir.h"

namespace {

std::optional<TempDir> g_temp;
std::string g_app_dir;

std::mutex g_mutex;
std::vector<std::string> g_lines;
std::vector<standin::Message> g_sent;

bool HoldsSecret(std::string_view text) {
  return text.find(fuzz_host::kSecret) != std::string_view::npos;
}

void OnLogLine(vrn::VrnLogLevel /*level*/, std::string_view text) {
  Require(!HoldsSecret(text), "no secret is logged", text);
  std::lock_guard hold(g_mutex);
  g_lines.emplace_back(text);
}

bool OnMessage(const standin::Message& message) {
  RequireJson(message.payload);
  Require(!HoldsSecret(message.payload), "no secret is sent", message.payload);
  std::lock_guard hold(g_mutex);
  g_sent.push_back(message);
  return true;
}

void SealExampleRules() {
  for (const std::string name : {"plusfilter", "procchain", "scriptfilter"}) {
    const std::string xml = ReadFile(BRENLO_SOURCE_DIR "/rules/" + name + ".xml");
    std::string error;
    Require(!xml.empty() && standin::SealRuleFile(name, xml, &error), "the rules are sealed", name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  g_app_dir = g_temp.emplace() / "agent/app";
  std::filesystem::create_directories(g_app_dir + "/kor_vel_monitor_log");
  std::filesystem::create_directories(*g_temp / "globalcfg");
  standin::SetApplicationDir(g_app_dir);
  SealExampleRules();

  vrn::CLogMessage::SetLevel(static_cast<int>(vrn::VrnLogLevel::kDebug));
  standin::SetLogSink(OnLogLine);
  standin::SetMessageSink(OnMessage);
  // The module's statics may log when ours are gone.
  std::atexit([] { vrn::CLogMessage::SetLevel(0); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // libFuzzer learns the texts that a program searches for.
  if (!HoldsSecret(input)) FuzzOne(input);
  std::lock_guard hold(g_mutex);
  g_lines.clear();
  g_sent.clear();
  return 0;
}

void Require(bool holds, std::string_view promise, std::string_view evidence) {
  if (holds) return;
  std::cerr << "BROKEN PROMISE: " << promise << '\n' << evidence << '\n';
  std::abort();
}

rapidjson::Document RequireJson(std::string_view text) {
  rapidjson::Document document;
  // The iterative parser keeps deep nesting from using up the stack. A zero byte is looked for
  // apart from the parse, as RapidJSON takes one after the value for the end of the text.
  document.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
      text.data(), text.size());
  Require(!document.HasParseError() && text.find('\0') == std::string_view::npos,
          "what goes out is JSON in valid UTF-8", text);
  return document;
}

namespace fuzz_host {

std::string PlantSecret(std::string text, std::string_view lead) {
  // The lead must not be empty, or the search would succeed forever. With the lead "=", the text
  // a=1 becomes a=pl4nted-s3cret1.
  for (size_t at = 0; (at = text.find(lead, at)) != std::string::npos;) {
    at += lead.size();
    text.insert(at, kSecret);
  }
  return text;
}

const std::string& AppDir() { return g_app_dir; }

std::vector<standin::Message> TakeSent() {
  std::lock_guard hold(g_mutex);
  // Leaves the list empty, so each message is handed out once.
  return std::exchange(g_sent, {});
}

size_t CountLogged(std::string_view beginning) {
  std::lock_guard hold(g_mutex);
  return std::count_if(g_lines.begin(), g_lines.end(),
                       [&](const std::string& line) { return line.starts_with(beginning); });
}

}  // namespace fuzz_host
