#include "src/data/DataFilter/ProcFilterHashMap.h"

#include <algorithm>

#include "host/api/Log.h"

namespace kata {
namespace {

constexpr bool IsOrderedByName(FieldTable table) {
  return std::is_sorted(table.begin(), table.end(),
                        [](const NamedField& a, const NamedField& b) { return a.name < b.name; });
}

static_assert(IsOrderedByName(kProcFieldTable));
static_assert(IsOrderedByName(kConnFieldTable));
static_assert(IsOrderedByName(kProcFileFieldTable));

}  // namespace

CProcFilterHashMap::CProcFilterHashMap() {
  VRN_LOG(kInfo, "hash get map size[%d]", static_cast<int>(GetConnFieldMap().size()));
}

int32_t CProcFilterHashMap::GetFieldIndex(EventKind kind, std::string_view name) {
  const FieldTable table = kFieldTables[kind];
  const auto field = std::partition_point(table.begin(), table.end(),
                                          [&](const NamedField& row) { return row.name < name; });
  return field != table.end() && field->name == name ? field->position : kUnknownField;
}

}  // namespace kata
