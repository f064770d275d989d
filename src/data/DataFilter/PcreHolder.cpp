#include "src/data/DataFilter/PcreHolder.h"

namespace kata {

CPcreHolder::CPcreHolder(const char* expression) {
  const char* error = nullptr;
  int error_offset = 0;
  pattern_.reset(pcre_compile(expression, PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL, &error,
                              &error_offset, nullptr));
}

std::optional<CPcreHolder::Span> CPcreHolder::MatchPattern(std::string_view text,
                                                           size_t from) const {
  // Room for the whole match alone; pcre answers 0 when it has had to leave groups out.
  constexpr int kSlots = 3;
  int offsets[kSlots];
  if (!pattern_ || pcre_exec(pattern_.get(), nullptr, text.data(), static_cast<int>(text.size()),
                             static_cast<int>(from), 0, offsets, kSlots) < 0) {
    return std::nullopt;
  }
  return Span{static_cast<size_t>(offsets[0]), static_cast<size_t>(offsets[1])};
}

}  // namespace kata
