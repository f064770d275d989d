#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace {

constexpr size_t kLinesShownOnFailure = 60;
constexpr size_t kCharactersShownPerLine = 400;

}  // namespace

TestHost::TestHost() : app_dir_(temp_ / "agent/app") {
  std::filesystem::create_directories(app_dir_);
  std::filesystem::create_directories(temp_ / "globalcfg");
  standin::SetApplicationDir(app_dir_);

  vrn::CLogMessage::SetLevel(static_cast<int>(vrn::VrnLogLevel::kDebug));
  standin::SetLogSink([this](vrn::VrnLogLevel level, std::string_view text) {
    std::lock_guard hold(mutex_);
    lines_.push_back({level, std::string(text)});
  });
  standin::SetMessageSink([this](const standin::Message& message) {
    std::lock_guard hold(mutex_);
    sent_.push_back(message);
    return true;
  });
}

TestHost::~TestHost() {
  vrn::CLogMessage::SetLevel(0);
  standin::SetLogSink(nullptr);
  standin::SetMessageSink(nullptr);
  if (!testing::Test::HasFailure()) return;
  for (size_t i = lines_.size() - std::min(lines_.size(), kLinesShownOnFailure); i < lines_.size();
       ++i) {
    std::cerr << '[' << static_cast<int>(lines_[i].level) << "] "
              << lines_[i].text.substr(0, kCharactersShownPerLine) << '\n';
  }
}

void TestHost::SealRules(const std::string& name, std::string_view xml) const {
  std::string error;
  ASSERT_TRUE(standin::SealRuleFile(name, xml, &error)) << error;
}

int TestHost::CountLogged(vrn::VrnLogLevel level, std::string_view text) const {
  std::lock_guard hold(mutex_);
  return std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
    return line.level == level && line.text.find(text) != std::string::npos;
  });
}

int TestHost::CountLogged(std::string_view text) const {
  using Level = vrn::VrnLogLevel;
  int count = 0;
  for (const auto level : {Level::kError, Level::kWarn, Level::kInfo, Level::kDebug}) {
    count += CountLogged(level, text);
  }
  return count;
}

std::vector<standin::Message> TestHost::Sent(std::string_view type) const {
  std::lock_guard hold(mutex_);
  std::vector<standin::Message> messages;
  std::copy_if(sent_.begin(), sent_.end(), std::back_inserter(messages),
               [&](const standin::Message& message) { return message.type == type; });
  return messages;
}

void TestHost::ForgetSent() {
  std::lock_guard hold(mutex_);
  sent_.clear();
}

vrn::scoped_refptr<PodConfig> MakeConfig(const ConfigMan::Texts& texts) {
  auto config = vrn::MakeRef<PodConfig>();
  config->Update(texts);
  return config;
}

rapidjson::Document Parsed(std::string_view json) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
  EXPECT_FALSE(document.HasParseError()) << "not JSON: " << json;
  return document;
}
