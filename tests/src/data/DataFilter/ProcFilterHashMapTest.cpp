#include <gtest/gtest.h>

#include <set>

#include "src/data/DataFilter/ProcFilterHashMap.h"
#include "tests/support/TestHost.h"

namespace kata {
namespace {

TEST(ProcFilterHashMapTest, EachNameHasAPositionOfItsOwn) {
  constexpr PerKind<int> kNameCounts = {{74, 53, 34}};
  for (const EventKind kind : kEventKinds) {
    std::set<int32_t> positions;
    for (const NamedField& field : kFieldTables[kind]) {
      EXPECT_EQ(CProcFilterHashMap::GetFieldIndex(kind, field.name), field.position);
      positions.insert(field.position);
    }
    EXPECT_EQ(std::ssize(positions), kNameCounts[kind]);
    EXPECT_EQ(*positions.rbegin(), kNameCounts[kind] - 1);
    for (const char* name : {"", "PID", "pi", "kata_id", "~"}) {
      EXPECT_EQ(CProcFilterHashMap::GetFieldIndex(kind, name), -1) << name;
    }
  }

  const TestHost host;
  const CProcFilterHashMap tables;
  EXPECT_TRUE(host.Logged(vrn::VrnLogLevel::kInfo, "hash get map size[53]"));
  EXPECT_EQ(tables.GetProcFieldIndex("srv_cmd"), 70);
  EXPECT_EQ(tables.GetConnFieldIndex("srv_cmd"), 48);
  EXPECT_EQ(tables.GetProcFileFieldIndex("srv_cmd"), 7);
}

}  // namespace
}  // namespace kata
