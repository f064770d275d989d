/*
 * Recognises executables in two steps: the name can only confirm a match, and the content then
 * settles what the name left open. No state is kept between the two.
 */
#include "src/file_type/ExecFileDetector.h"

#include <elf.h>

#include <algorithm>

namespace {

constexpr std::string_view kExtensions[] = {".com", ".msi", ".exe", ".cpl", ".dll", ".sys"};
constexpr uint32_t kMinSizeByName = 128;
constexpr size_t kMinElfLength = 33;
constexpr std::string_view kObjectSuffix = ".o";

bool IsElfProgram(std::string_view path, std::string_view content) {
  if (content.size() < kMinElfLength || !content.starts_with(ELFMAG)) return false;
  // The length check above makes this index valid. The type field starts at byte 16 in 32-bit and
  // 64-bit headers alike, and one byte of it is compared.
  switch (content[offsetof(Elf64_Ehdr, e_type)]) {
    case ET_EXEC:
    case ET_DYN:
      return true;
    case ET_REL:  // a kernel module counts, a compiler's output does not
      // So "a.ko" passes and "a.o" does not.
      return path.size() > kObjectSuffix.size() && !path.ends_with(kObjectSuffix);
    default:
      return false;
  }
}

}  // namespace

FileTypeDetector::Verdict ExecFileDetector::MatchName(std::string_view path, uint32_t size) const {
  const auto ends_path = [&](std::string_view extension) { return path.ends_with(extension); };
  return size >= kMinSizeByName && std::ranges::any_of(kExtensions, ends_path)
             ? Verdict::kMatch
             : Verdict::kUndecided;
}

FileTypeDetector::Verdict ExecFileDetector::MatchContent(std::string_view path, uint32_t /*size*/,
                                                         std::string_view content) const {
  // Never undecided, so the checker asks about content only once.
  return IsElfProgram(path, content) ? Verdict::kMatch : Verdict::kExcluded;
}
