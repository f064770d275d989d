#include <gmock/gmock.h>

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

TEST_F(FilterStatisticsTest, AFullMapRefusesOnlyNewBuckets) {
  constexpr char kKey[] = "kata_pf_connect_cache_overflow";
  // A guest that gives each event a time of its own.
  for (int i = 0; i < 10241; ++i) statistics.RecordFilterStatistic(std::to_string(i), "S9");
  statistics.RecordFilterStatistic("0", "S9");
  EXPECT_EQ(standin::ExceptionValue(kKey), 0u);

  statistics.RecordFilterStatistic("new", "S9");
  EXPECT_EQ(standin::ExceptionValue(kKey), 1u);
  SetException(kKey, 0);
  statistics.RecordFilterStatistic("0", "S10");
  EXPECT_EQ(standin::ExceptionValue(kKey), 1u);
  EXPECT_EQ(statistics.mark_count(), 1u);

  clock.AdvanceSeconds(1200);
  statistics.RecordFilterStatistic("0", "S9");
  ASSERT_EQ(Sent().size(), 1u);
  const rapidjson::Document report = Parsed(Sent()[0].payload);
  ASSERT_EQ(report["v"].Size(), 1u);
  const rapidjson::Value& buckets = report["v"][0]["d"];
  EXPECT_EQ(buckets.Size(), 10241u);
  EXPECT_EQ(buckets[0]["b"], "3");
}

}  // namespace
}  // namespace kata
