// The process-chain rule file. The input is a rule text, and a command line for the events that the
// rules then judge.

#include "src/common/JsonWriter.h"
#include "src/data/DataFilter/ProcFilter.h"
#include "src/data/DataFilter/ProcRuleMgr.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/support/FakeEventEngine.h"

namespace {

using kata::CProcFilter;

constexpr int kRounds = 4;

template <class Field>
using EntryPoint = bool (CProcFilter::*)(std::string*, std::string*, bool*,
                                         const kata::FieldVector<Field>&, int32_t);

template <class Field>
kata::FieldVector<Field> MakeEvent(kata::FieldTable table, const std::string& cmdline) {
  JsonWriter chain;
  chain.StartArray().StartObject().Member("1", cmdline).EndObject().EndArray();
  const std::map<std::string_view, std::string> values = {{"cmd_chain", chain.Text()},
                                                          {"cmdline", cmdline},
                                                          {"filepath", "/usr/bin/curl"},
                                                          {"container_id", "c"},
                                                          {"srv_cmd", "init"},
                                                          {"uid", "0"},
                                                          {"ppid", "1"}};
  kata::FieldVector<Field> event;
  for (const kata::NamedField& field : table) {
    const auto value = values.find(field.name);
    if (value != values.end()) event[static_cast<Field>(field.position)] = value->second;
  }
  return event;
}

template <class Field>
void Judge(EntryPoint<Field> entry, kata::FieldTable table, const std::string& cmdline) {
  std::string mark;
  std::string ccp;
  bool log_match = false;
  const bool filtered = (CProcFilter::GetInstance()->*entry)(&mark, &ccp, &log_match,
                                                             MakeEvent<Field>(table, cmdline), 0);
  Require(!filtered || mark.find_first_of("SBP") == 0, "a filtered event names its rule", mark);
}

std::optional<uint64_t> StaticVerdict(const std::string& cmdline) {
  uint64_t rule_id = 0;
  const auto event = MakeEvent<kata::ProcField>(kata::kProcFieldTable, cmdline);
  if (!kata::CProcChainRuleMgr::GetInstance()->MatchProcStatic(event, &rule_id)) return {};
  return rule_id;
}

}  // namespace

void FuzzOne(std::string_view input) {
  const auto [rules, cmdline] = SplitInput<2>(input);
  FakeClock clock;
  FakeEventEngine loop(clock);
  CProcFilter* filter = CProcFilter::CreateInstance();
  Require(filter->Init(), "the example rules load");
  kata::CProcChainRuleMgr* manager = kata::CProcChainRuleMgr::GetInstance();

  const bool applied = manager->ParseRuleXml(rules);
  const std::optional<uint64_t> verdict = StaticVerdict(cmdline);
  for (int round = 0; round < kRounds; ++round) {
    filter->SetProfileMode(round);
    for (const std::string& text : {cmdline, cmdline, std::string("other")}) {
      Judge(&CProcFilter::FilterProc, kata::kProcFieldTable, text);
      Judge(&CProcFilter::FilterConnect, kata::kConnFieldTable, text);
      Judge(&CProcFilter::FilterProcFile, kata::kProcFileFieldTable, text);
    }
    clock.AdvanceSeconds(2);
  }
  standin::CollectReport();

  Require(manager->ParseRuleXml(rules) == applied && StaticVerdict(cmdline) == verdict,
          "loading the same text again changes nothing");
  CProcFilter::Release();
}
