#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <utime.h>

#include <string>

#include "src/data/DataFilter/ProcFilter.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/TestHost.h"

namespace kata {

using Level = vrn::VrnLogLevel;
using Values = std::map<std::string, std::string>;

// The filter on a fake clock and loop. Events are given by their field names.
class FilterFixture : public testing::Test {
 protected:
  struct Outcome {
    bool filtered = false;
    std::string mark;
    std::string ccp;
    bool log_match = false;
  };

  static constexpr uint64_t kReloadMs = 300'000;

  ~FilterFixture() override { CProcFilter::Release(); }

  static std::string Tag(const std::string& name, const std::string& content) {
    return "<" + name + ">" + content + "</" + name + ">";
  }
  // A static whitelist of one group.
  static std::string Allow(const std::string& field, const std::string& value, int rule_id) {
    return Tag("STATIC_WHITELIST", "<RULELIST OP='AND' RULEID='" + std::to_string(rule_id) +
                                       "'><RULE MATCH='EXACT' FIELD='" + field + "'>" + value +
                                       "</RULE></RULELIST>");
  }
  static std::string MergeBy(const std::string& field) {
    return Tag("AUTO_MERGE", Tag("FIELDLIST", Tag("FIELD", field)));
  }
  static std::string Profile(const std::string& settings) {
    return Tag("PROFILE_WHITELIST", Tag("CCP_FILTER", settings));
  }
  // An event that the profile rule looks at, with the command as JSON spells it.
  static Values Chain(const std::string& command, Values more = {}) {
    more.insert({{"cmd_chain", R"([{"1":")" + command + R"("}])"}, {"srv_cmd", "init"}});
    return more;
  }

  std::string RulePath() const { return host.app_dir() + "/rule/procchain.data"; }
  void SetRuleFileTime(time_t seconds) const {
    const utimbuf times = {seconds, seconds};
    ASSERT_EQ(utime(RulePath().c_str(), &times), 0);
  }
  // Each file is newer than the one before.
  void WriteRuleText(const std::string& text) {
    host.SealRules("procchain", text);
    SetRuleFileTime(++rule_file_time_);
  }
  void WriteRules(const std::string& sections) { WriteRuleText(Tag("PROCCHAIN", sections)); }
  void Start(const std::string& sections) {
    WriteRules(sections);
    ASSERT_TRUE(filter->Init());
  }
  void Reload(const std::string& sections) {
    WriteRules(sections);
    engine.Advance(kReloadMs);
  }
  void Restart() {
    CProcFilter::Release();
    filter = CProcFilter::CreateInstance();
    ASSERT_TRUE(filter->Init());
  }

  Outcome Proc(const Values& values, int32_t length = 0) {
    return Ask(&CProcFilter::FilterProc, kProcFieldTable, values, length);
  }
  Outcome Connect(const Values& values, int32_t length = 0) {
    return Ask(&CProcFilter::FilterConnect, kConnFieldTable, values, length);
  }
  Outcome File(const Values& values, int32_t length = 0) {
    return Ask(&CProcFilter::FilterProcFile, kProcFileFieldTable, values, length);
  }
  // The same process event again and again: '#' where it is filtered, '.' where it passes.
  std::string Repeat(const Values& values, int times) {
    std::string verdicts;
    while (times-- > 0) verdicts += Proc(values).filtered ? '#' : '.';
    return verdicts;
  }

  TestHost host;
  FakeClock clock;
  FakeEventEngine engine{clock};
  CProcFilter* filter = CProcFilter::CreateInstance();

 private:
  template <class Field>
  using EntryPoint = bool (CProcFilter::*)(std::string*, std::string*, bool*,
                                           const FieldVector<Field>&, int32_t);

  template <class Field>
  Outcome Ask(EntryPoint<Field> entry, FieldTable table, const Values& values, int32_t length) {
    FieldVector<Field> fields;
    for (const NamedField& field : table) {
      const auto value = values.find(std::string(field.name));
      if (value != values.end()) fields[static_cast<Field>(field.position)] = value->second;
    }
    Outcome out;
    out.filtered = (filter->*entry)(&out.mark, &out.ccp, &out.log_match, fields, length);
    return out;
  }

  time_t rule_file_time_ = FakeClock::kStartSeconds;
};

}  // namespace kata
