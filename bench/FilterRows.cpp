// The rows that call the process-chain filter in this process.

#include <benchmark/benchmark.h>

#include <map>

#include "bench/MeasuredNode.h"
#include "host/api/StringUtil.h"
#include "src/data/DataFilter/ProcFilter.h"
#include "src/data/DataFilter/ProcRuleMgr.h"
#include "tests/support/TestHost.h"

namespace bench {
namespace {

using kata::ProcField;
using kata::ProcFields;
using vrn::CStringUtil;

constexpr int kFewGroups = 10;
constexpr int kManyGroups = 10'000;
constexpr double kMaxSlowdown = 2;
constexpr int kRounds = 5;

// Even, so that an event's parity survives the wrap-around in StaticRules, whose final check
// counts on every second event matching.
constexpr size_t kEventCount = 4096;
constexpr size_t kContainerCount = 64;
constexpr int32_t kEventLength = 600;
// A prime, so that the events' paths lie all over the list.
constexpr size_t kGroupStride = 7919;

// Neither rule ever has enough of an event, so each event goes through both.
constexpr char kMergeAndProfileRules[] = R"(
  <AUTO_MERGE>
    <TIME_LIMIT>5</TIME_LIMIT><COUNT_LIMIT>1000000000</COUNT_LIMIT>
    <FIELDLIST>
      <FIELD>container_id</FIELD><FIELD>filepath</FIELD><FIELD>cmdline</FIELD><FIELD>uid</FIELD>
    </FIELDLIST>
  </AUTO_MERGE>
  <PROFILE_WHITELIST><CCP_FILTER>
    <COUNT_LIMIT>1000000000</COUNT_LIMIT><COUNT_LIMIT_NEW>1000000000</COUNT_LIMIT_NEW>
    <QUICK_MODE_ENABLE>0</QUICK_MODE_ENABLE>
    <FIELD>container_id</FIELD><FIELD>filepath</FIELD><FIELD>cmdline</FIELD><FIELD>uid</FIELD>
  </CCP_FILTER></PROFILE_WHITELIST>)";

// Maps each pid to its command line, from the service down to curl. AllRules gives the first
// command again as the service's and the last as the event's own.
constexpr char kChain[] =
    R"([{"10":"/usr/bin/supervisord -c /etc/supervisord.conf "},)"
    R"({"214":"python3 /srv/app/worker.py --queue reports --id 7 "},)"
    R"({"3051":"sh -c /srv/app/bin/export.sh 2024-05-17 "},)"
    R"({"3052":"bash /srv/app/bin/export.sh 2024-05-17 "},)"
    R"({"3060":"curl -fs --max-time 2 http://10.0.3.17:8080/api/v1/status "}])";

// Five digits keep all paths used here equally long: listed ones end at 09999, and the unlisted
// ones run from 10001 to 14095. A lookup therefore cannot tell them apart by length.
std::string ListedPath(size_t group) {
  return CStringUtil::strprintf("/opt/tools/bin/listed-%05zu", group);
}

// The filter with a static whitelist of so many exact paths, and the other two rules.
class LoadedFilter {
 public:
  explicit LoadedFilter(size_t groups) {
    vrn::CLogMessage::SetLevel(static_cast<int>(vrn::VrnLogLevel::kInfo));
    std::string xml = "<PROCCHAIN><PROC><STATIC_WHITELIST>";
    for (size_t group = 0; group < groups; ++group) {
      // Rule ids start at 1, so none equals the 0 that StaticRules puts into rule_id before each
      // call.
      xml += CStringUtil::strprintf(
          "<RULELIST OP='AND' RULEID='%zu'><RULE FIELD='filepath' "
          "MATCH='EXACT'>%s</RULE></RULELIST>",
          group + 1, ListedPath(group).c_str());
    }
    xml.append("</STATIC_WHITELIST>").append(kMergeAndProfileRules).append("</PROC></PROCCHAIN>");
    Ensure(rules->Init() && rules->ParseRuleXml(xml), "the rules do not load");
    filter->SetProfileMode(MakeConfig()->GetInt(PodConfig::kProcFilterMethod));
  }
  // Releases the two instances in the reverse order of their creation. The body runs before the
  // members are destroyed, so the host is still there.
  ~LoadedFilter() {
    kata::CProcFilter::Release();
    kata::CProcChainRuleMgr::Release();
  }

  // Declared first, so that the host exists before either instance is created.
  TestHost host;
  kata::CProcChainRuleMgr* const rules = kata::CProcChainRuleMgr::CreateInstance();
  kata::CProcFilter* const filter = kata::CProcFilter::CreateInstance();
};

// Every other event is on the list.
void StaticRules(benchmark::State& state, size_t groups) {
  const LoadedFilter loaded(groups);
  std::vector<ProcFields> events(kEventCount);
  // With 10,000 groups, events 0, 2 and 4 take paths 0, 7919 and 5838. The stride shares no factor
  // with 10 or 10,000, so no listed path is skipped with 10 groups, and none repeats among the
  // 2048 listed events with 10,000.
  for (size_t i = 0; i < kEventCount; ++i) {
    events[i][ProcField::kFilePath] =
        ListedPath(i % 2 == 0 ? i / 2 * kGroupStride % groups : kManyGroups + i);
  }

  size_t asked = 0;
  size_t matched = 0;
  for ([[maybe_unused]] auto iteration : state) {
    uint64_t rule_id = 0;
    matched += loaded.rules->MatchProcStatic(events[asked++ % kEventCount], &rule_id);
  }
  // The even events match, beginning with event 0, hence the rounding up: after 3 calls, events 0
  // and 2 have matched, and (3 + 1) / 2 is 2.
  Ensure(matched == (asked + 1) / 2, "the static rules match the wrong events");
}

void AllRules(benchmark::State& state) {
  const LoadedFilter loaded(kFewGroups);
  // The events differ only in their container. Their path is not one that ListedPath makes, so the
  // static whitelist does not stop them before the other two rules.
  std::vector<ProcFields> events(kContainerCount);
  for (size_t i = 0; i < kContainerCount; ++i) {
    events[i][ProcField::kContainerId] = sandbox::ContainerId(MeasuredNode::PodId(i));
    events[i][ProcField::kFilePath] = "/usr/bin/curl";
    events[i][ProcField::kCmdline] = "curl -fs --max-time 2 http://10.0.3.17:8080/api/v1/status ";
    events[i][ProcField::kUid] = "33";
    events[i][ProcField::kCmdChain] = kChain;
    events[i][ProcField::kSrvCmd] = "/usr/bin/supervisord -c /etc/supervisord.conf ";
  }

  int64_t profiled = 0;
  for ([[maybe_unused]] auto iteration : state) {
    std::string mark;
    std::string ccp;
    bool log_match = false;
    loaded.filter->FilterProc(&mark, &ccp, &log_match, events[profiled % kContainerCount],
                              kEventLength);
    // Only an event that comes back with a profile text moves the index on. One that does not is
    // tried again, and the count then falls short of the iterations, which the check after the
    // loop reports.
    profiled += !ccp.empty();
  }
  Ensure(profiled == state.iterations() && loaded.rules->GetProcMergeCacheCount() > 0,
         "an event did not go through all three rules");
}

// Keeps the time per iteration of every round, and prints nothing.
class Timings final : public benchmark::BenchmarkReporter {
 public:
  // False would make the library skip the benchmarks.
  bool ReportContext(const Context& /*context*/) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The function name is the bare name given at registration. The full name also carries the
      // minimum time, so MedianNs could not find it under "few".
      nanoseconds_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
    }
  }

  double MedianNs(const std::string& name) const { return Median(nanoseconds_.at(name)); }

 private:
  std::map<std::string, std::vector<double>> nanoseconds_;
};

}  // namespace

// Every round runs all three benchmarks, so that a slow spell of the machine falls on each of them
// and not on one alone. The median of the five rounds is the third smallest value, which leaves
// out single outliers.
Rows MeasureFilter(const Plan& plan) {
  for (auto* registered : {benchmark::RegisterBenchmark("few", StaticRules, kFewGroups),
                           benchmark::RegisterBenchmark("many", StaticRules, kManyGroups),
                           benchmark::RegisterBenchmark("all", AllRules)}) {
    registered->MinTime(plan.filter_round_time.count());
  }
  Timings timings;
  // The explicit pattern matches every registered name. The reporter outlives the rounds and so
  // gathers one value per name from each.
  for (int round = 0; round < kRounds; ++round) benchmark::RunSpecifiedBenchmarks(&timings, ".");

  const double few = timings.MedianNs("few");
  const double many = timings.MedianNs("many");
  // The target is on the ratio, not on the times: 450 ns against 300 ns gives 1.50 and is met. The
  // second row sets no verdict, since it has no target.
  return {{"static rules", "10,000 groups at most twice the time of 10",
           CStringUtil::strprintf("%.2f: %.0f ns against %.0f ns", many / few, many, few),
           many / few <= kMaxSlowdown},
          {"filter", "", CStringUtil::strprintf("%.0f ns per event", timings.MedianNs("all"))}};
}

}  // namespace bench
