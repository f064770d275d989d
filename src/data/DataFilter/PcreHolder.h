#pragma once

#include <pcre.h>

#include <memory>
#include <optional>
#include <string_view>

namespace kata {

// One compiled regular expression; immutable. One that did not compile never matches.
class CPcreHolder {
 public:
  struct Span {
    size_t begin;
    size_t end;
  };

  // Caseless, multi-line and dot-all.
  explicit CPcreHolder(const char* expression);

  // The leftmost match that begins at or after `from`.
  std::optional<Span> MatchPattern(std::string_view text, size_t from) const;

 private:
  struct Deleter {
    void operator()(pcre* pattern) const { pcre_free(pattern); }
  };

  std::unique_ptr<pcre, Deleter> pattern_;
};

}  // namespace kata
