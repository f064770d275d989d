#include <gmock/gmock.h>

#include <map>
#include <string>
#include <vector>

#include "src/data/DataFilter/FilterStatistics.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestHost.h"

namespace kata {
namespace {

class FilterStatisticsTest : public testing::Test {
 protected:
  void RecordMarks(int count) {
    for (int i = 0; i < count; ++i) statistics.RecordFilterStatistic("", std::to_string(i));
  }
  std::vector<standin::Message> Sent() const { return host.Sent("T_MSG_FILTER_COUNT"); }

  TestHost host;
  FakeClock clock;
  FilterStatistics statistics{EventKind::kConn};
};

TEST_F(FilterStatisticsTest, ReportsByMarkAndTenMinutesWhenDue) {
  statistics.RecordFilterStatistic("2024-05-06 12:30:00", "S9");
  statistics.RecordFilterStatistic("2024-05-06 12:39:59", "S9");
  clock.AdvanceSeconds(599);
  statistics.RecordFilterStatistic("2024-05-06 12:40:00", "S9");
  EXPECT_TRUE(Sent().empty());

  clock.AdvanceSeconds(600);
  statistics.RecordFilterStatistic("2024-05-06 12:40:000", "S10");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].priority, MsgPriority::kNormal);
  EXPECT_EQ(Sent()[0].payload,
            R"({"k":"connect","v":[{"c":"S10","d":[{"a":"2024-05-06 12:40:000","b":"1"}]},)"
            R"({"c":"S9","d":[{"a":"2024-05-06 12:3","b":"2"},{"a":"2024-05-06 12:4","b":"1"}]}],)"
            R"("t":"2023-11-14 22:33:19","type":"kata"})");

  clock.AdvanceSeconds(599);
  statistics.RecordFilterStatistic("x", "S9");
  clock.AdvanceSeconds(1);
  statistics.RecordFilterStatistic("x", "S9");
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_THAT(Sent()[1].payload, testing::HasSubstr(R"("v":[{"c":"S9","d":[{"a":"x","b":"2"}]}])"));
}

TEST_F(FilterStatisticsTest, ALongReportIsSplitAndOnlyAShortMessageEndsIt) {
  using Shapes = std::vector<std::pair<size_t, bool>>;  // marks, and whether it has a "type"
  const std::pair<int, Shapes> cases[] = {
      {256, {{256, true}}}, {257, {{257, false}}}, {300, {{257, false}, {43, true}}}};
  for (const auto& [marks, expected] : cases) {
    host.ForgetSent();
    RecordMarks(marks);
    clock.AdvanceSeconds(1200);
    RecordMarks(1);

    Shapes shapes;
    for (const standin::Message& message : Sent()) {
      const rapidjson::Document report = Parsed(message.payload);
      shapes.emplace_back(report["v"].Size(), report.HasMember("type"));
    }
    EXPECT_EQ(shapes, expected);
  }
}

TEST_F(FilterStatisticsTest, AFullMapRefusesOnlyNewMarks) {
  constexpr char kKey[] = "kata_pf_connect_cache_overflow";
  RecordMarks(10241);
  RecordMarks(1);
  EXPECT_EQ(standin::CollectReport().exceptions.at(kKey), 0u);

  statistics.RecordFilterStatistic("", "new");
  EXPECT_EQ(standin::ExceptionValue(kKey), 1u);
  EXPECT_EQ(statistics.mark_count(), 10241u);

  // Without a channel the report is lost, and there is room again.
  standin::SetMessageSink(nullptr);
  clock.AdvanceSeconds(1200);
  statistics.RecordFilterStatistic("", "new");
  EXPECT_EQ(statistics.mark_count(), 0u);
}

// Every bucket of every message of the last report, by mark.
std::map<std::string, std::vector<std::string>> ReportedPeriods(
    const std::vector<standin::Message>& sent) {
  std::map<std::string, std::vector<std::string>> periods;
  for (const standin::Message& message : sent) {
    const rapidjson::Document report = Parsed(message.payload);
    for (const rapidjson::Value& mark : report["v"].GetArray()) {
      auto& buckets = periods[mark["c"].GetString()];
      for (const rapidjson::Value& bucket : mark["d"].GetArray()) {
        buckets.emplace_back(bucket["a"].GetString());
      }
    }
  }
  return periods;
}

TEST_F(FilterStatisticsTest, EveryMarkKeepsThePeriodsOfAWindowReportAfterReport) {
  constexpr char kKey[] = "kata_pf_connect_cache_overflow";
  for (const std::string hour : {"12", "14"}) {
    SCOPED_TRACE(hour);
    host.ForgetSent();
    // The longest window, from an event some seconds late to one just before the report is due,
    // and a process whose exec was never seen.
    const std::string day = "2024-05-06 ";
    const std::string periods[] = {day + hour + ":09:58", day + hour + ":15:00",
                                   day + hour + ":25:00", day + hour + ":30:01", "N/A"};
    // Each event twice: what is counted against the bound is periods, not events.
    for (int mark = 0; mark < 10241; ++mark) {
      for (const std::string& time : periods) {
        statistics.RecordFilterStatistic(time, std::to_string(mark));
        statistics.RecordFilterStatistic(time, std::to_string(mark));
      }
    }
    EXPECT_EQ(standin::ExceptionValue(kKey), 0u);

    // The event that ends the window comes later still.
    clock.AdvanceSeconds(1200);
    statistics.RecordFilterStatistic(day + hour + ":45:00", "0");
    EXPECT_EQ(standin::ExceptionValue(kKey), 0u);
    const auto reported = ReportedPeriods(Sent());
    ASSERT_EQ(reported.size(), 10241u);
    for (const auto& [mark, buckets] : reported) {
      ASSERT_EQ(buckets.size(), mark == "0" ? 6u : 5u) << mark;
    }
  }
}

TEST_F(FilterStatisticsTest, AGuestsOwnTimesStayWithinTheBound) {
  constexpr char kKey[] = "kata_pf_connect_cache_overflow";
  struct Case {
    int marks;
    int times_per_mark;
  };
  for (const Case& flood : {Case{1, 20000}, Case{10241, 7}}) {
    SCOPED_TRACE(flood.marks);
    host.ForgetSent();
    SetException(kKey, 0);
    for (int mark = 0; mark < flood.marks; ++mark) {
      for (int time = 0; time < flood.times_per_mark; ++time) {
        statistics.RecordFilterStatistic(std::to_string(time), "S" + std::to_string(mark));
      }
    }
    EXPECT_EQ(standin::ExceptionValue(kKey), 1u);
    // A period already held still counts.
    statistics.RecordFilterStatistic("0", "S0");

    clock.AdvanceSeconds(1200);
    statistics.RecordFilterStatistic("0", "S0");
    const auto reported = ReportedPeriods(Sent());
    ASSERT_EQ(reported.size(), static_cast<size_t>(flood.marks));
    for (const auto& [mark, buckets] : reported) {
      ASSERT_THAT(buckets, testing::ElementsAre("0", "1", "2", "3", "4", "5")) << mark;
    }
    EXPECT_THAT(Sent().front().payload, testing::HasSubstr(R"({"c":"S0","d":[{"a":"0","b":"3"})"));
  }
}

TEST(FilterStatisticsKindTest, EachKindRaisesItsOwnOverflowKey) {
  const std::pair<EventKind, std::string_view> kinds[] = {
      {EventKind::kProc, "kata_pf_proc_cache_overflow"},
      {EventKind::kConn, "kata_pf_connect_cache_overflow"},
      {EventKind::kProcFile, "kata_pf_procfile_cache_overflow"}};
  TestHost host;
  FakeClock clock;
  for (const auto& [kind, key] : kinds) {
    for (const auto& [other, other_key] : kinds) SetException(other_key, 0);
    FilterStatistics statistics{kind};
    for (int time = 0; time < 7; ++time)
      statistics.RecordFilterStatistic(std::to_string(time), "S9");
    for (const auto& [other, other_key] : kinds) {
      EXPECT_EQ(standin::ExceptionValue(other_key), other == kind ? 1u : 0u) << other_key;
    }
  }
}

}  // namespace
}  // namespace kata
