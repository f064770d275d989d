#pragma once

#include <cstdint>
#include <string_view>

#include "src/common/Singleton.h"
#include "src/data/DataFilter/EventFields.h"

namespace kata {

// Turns field names into positions. The tables are constants, so any thread may ask, whether the
// instance that the event pipeline creates exists or not.
class CProcFilterHashMap final : public CSingleton<CProcFilterHashMap> {
 public:
  static constexpr int32_t kUnknownField = -1;

  CProcFilterHashMap();

  // Names are compared byte for byte.
  static int32_t GetFieldIndex(EventKind kind, std::string_view name);
  static int32_t GetProcFieldIndex(std::string_view name) {
    return GetFieldIndex(EventKind::kProc, name);
  }
  static int32_t GetConnFieldIndex(std::string_view name) {
    return GetFieldIndex(EventKind::kConn, name);
  }
  static int32_t GetProcFileFieldIndex(std::string_view name) {
    return GetFieldIndex(EventKind::kProcFile, name);
  }

  static FieldTable GetProcFieldMap() { return kProcFieldTable; }
  static FieldTable GetConnFieldMap() { return kConnFieldTable; }
  static FieldTable GetProcFileFieldMap() { return kProcFileFieldTable; }
};

}  // namespace kata
