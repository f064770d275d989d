#pragma once

#include <string_view>

#include "host/api/StringUtil.h"

// What follows the last slash; the whole path when it has none. The result refers to `path`.
inline std::string_view GetFileName(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

// True when something stands before the suffix, which may be in any letter case.
inline bool HasSuffixInAnyCase(std::string_view path, std::string_view suffix) {
  return path.size() > suffix.size() &&
         vrn::CStringUtil::stringEqual(path.substr(path.size() - suffix.size()), suffix,
                                       /*ignore_case=*/true);
}
