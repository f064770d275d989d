#include "host/api/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "host/api/SunDay.h"
#include "host/lib/Shared.h"

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

template <class Number>
Number ParseNumber(std::string_view text, bool* ok, int base) {
  text = Trim(text);
  Number number = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, number, base);
  const bool whole = result.ec == std::errc() && result.ptr == end;
  if (ok) *ok = whole;
  return whole ? number : 0;
}

}  // namespace

std::string standin::FormatV(const char* format, va_list arguments) {
  char* formatted = nullptr;
  const int length = vasprintf(&formatted, format, arguments);
  if (length < 0) return {};
  const std::unique_ptr<char, decltype(&free)> owner(formatted, free);
  return {formatted, static_cast<size_t>(length)};
}

namespace vrn {

bool CStringUtil::stringEqual(std::string_view a, std::string_view b, bool ignore_case) {
  if (!ignore_case) return a == b;
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

bool CStringUtil::stringContains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::vector<std::string> CStringUtil::stringSplit(std::string_view text, std::string_view separator,
                                                  bool keep_empty) {
  std::vector<std::string> pieces;
  for (;;) {
    const size_t end = separator.empty() ? std::string_view::npos : text.find(separator);
    const std::string_view piece = text.substr(0, end);
    if (keep_empty || !piece.empty()) pieces.emplace_back(piece);
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + separator.size());
  }
}

std::string CStringUtil::stringTrimmed(std::string_view text) { return std::string(Trim(text)); }

std::string CStringUtil::strprintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = standin::FormatV(format, arguments);
  va_end(arguments);
  return text;
}

int64_t CStringUtil::StringToInt(std::string_view text, bool* ok, int base) {
  return ParseNumber<int64_t>(text, ok, base);
}

uint64_t CStringUtil::StringToUInt(std::string_view text, bool* ok, int base) {
  return ParseNumber<uint64_t>(text, ok, base);
}

std::string CStringUtil::IntToString(int64_t value, int base) {
  char text[sizeof("-") + 64];
  return {text, std::to_chars(text, std::end(text), value, base).ptr};
}

std::string CStringUtil::to_string(int32_t value) { return std::to_string(value); }

std::string CStringUtil::vec2str(const std::vector<char>& bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace vrn

CSunDay::CSunDay(std::string_view /*interpreter*/, std::string_view suffix,
                 std::string_view /*alias*/, bool /*flag*/)
    : suffix_(suffix) {}

// The first occurrence that ends a word, else the first occurrence.
bool CSunDay::Match(std::string_view text, size_t* start, size_t* end) const {
  constexpr size_t kNone = std::string_view::npos;
  const size_t first = text.find(suffix_);
  if (first == kNone) return false;

  size_t at = first;
  for (; at != kNone; at = text.find(suffix_, at + 1)) {
    const size_t next = at + suffix_.size();
    if (next == text.size() || kWhiteSpace.find(text[next]) != kNone) break;
  }
  *start = at == kNone ? first : at;
  *end = *start + suffix_.size();
  return true;
}
