#pragma once

#include <string_view>

namespace standin {

// Whether an id from outside can name nothing but an entry of the directory it is looked up in.
inline bool IsPlainFileName(std::string_view id) {
  constexpr std::string_view kSeparators("/\0", 2);
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(kSeparators) == std::string_view::npos;
}

}  // namespace standin
