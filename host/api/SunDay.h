#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Finds an interpreter's script suffix in a command line. Immutable; any thread.
class CSunDay {
 public:
  // What the agent makes of `interpreter`, `alias` and `flag` is its own affair.
  CSunDay(std::string_view interpreter, std::string_view suffix, std::string_view alias, bool flag);

  // True with the occurrence as [*start, *end).
  bool Match(std::string_view text, size_t* start, size_t* end) const;

 private:
  std::string suffix_;
};
