/*
 * Narrows down the types a file may have until one detector matches or none is left. Size limits
 * from the configuration pick the first candidates, then the detectors judge the name, and then up
 * to two reads of content. One candidate set runs through all the steps, so a type once struck off
 * is not judged again for that file.
 */
#include "src/file_type/FileTypeChecker.h"

#include <algorithm>
#include <bitset>
#include <optional>

#include "src/file_type/FileTypeDetectorKeeper.h"

namespace {

using Verdict = FileTypeDetector::Verdict;
// The types that a file may still turn out to have.
using Candidates = std::bitset<kDetectorCount>;

struct TypeItems {
  PodConfig::Item wanted;
  PodConfig::Item limit;
};

// Indexed by FileType, so the rows must keep the order of the enum.
constexpr TypeItems kTypeItems[kDetectorCount] = {
    {PodConfig::kBinInfo, PodConfig::kMaxFileSizeBin},
    {PodConfig::kScriptInfo, PodConfig::kMaxFileSizeScript},
    {PodConfig::kWebInfo, PodConfig::kMaxFileSizeWeb},
};

// Asks the candidates' detectors in turn until one matches, and strikes off those that never will.
template <class Question>
std::optional<FileType> AskDetectors(Candidates* candidates, Question question) {
  // Index order is also precedence: when several types would match in the same round, the lowest
  // one wins.
  for (size_t index = 0; index < kDetectorCount; ++index) {
    // Fetched for a struck-off type too, so that its rule file is still loaded and watched.
    const auto detector =
        FileTypeDetectorKeeper::GetInstance()->GetDetector(static_cast<FileType>(index));
    if (!candidates->test(index)) continue;
    // A type without a detector is struck off, so that no content is read on its account.
    const Verdict verdict = detector ? question(*detector) : Verdict::kExcluded;
    if (verdict == Verdict::kMatch) return detector->GetType();
    if (verdict == Verdict::kExcluded) candidates->reset(index);
  }
  return std::nullopt;
}

}  // namespace

void FileTypeChecker::OnConfigChanged(const PodConfig& config) {
  first_read_ = config.GetInt(PodConfig::kFileRead1);
  second_read_ = config.GetInt(PodConfig::kFileRead2);
  for (size_t index = 0; index < kDetectorCount; ++index) {
    const TypeItems& items = kTypeItems[index];
    // A limit of 0 switches the type off, because IsWithinLimit accepts no size below 1.
    limits_[index] = config.GetBool(items.wanted) ? config.GetInt(items.limit) : 0;
  }
}

bool FileTypeChecker::IsWithinLimit(FileType type, uint64_t size) const {
  // The negative types turn into huge indexes here and fail the range check below.
  const auto index = static_cast<size_t>(type);
  return size > 0 && index < kDetectorCount && size <= limits_[index];
}

FileType FileTypeChecker::GetFileType(const std::string& read_path, std::string_view match_path,
                                      uint32_t size) const {
  Candidates candidates;
  for (size_t index = 0; index < kDetectorCount; ++index) {
    candidates[index] = IsWithinLimit(static_cast<FileType>(index), size);
  }
  // This is also the answer for an empty file, and when all types are switched off.
  if (candidates.none()) return FileType::kTooLarge;

  const auto by_name = [&](const FileTypeDetector& detector) {
    return detector.MatchName(match_path, size);
  };
  if (const auto type = AskDetectors(&candidates, by_name)) return *type;

  std::string content;
  const auto by_content = [&](const FileTypeDetector& detector) {
    return detector.MatchContent(match_path, size, content);
  };
  // With the initial settings, a file of 300 bytes is read as 256 and then 44, and one of 100
  // bytes as 100 and then 0. The subtraction cannot wrap, as first is at most size.
  const uint32_t first = std::min(first_read_.load(), size);
  const uint32_t second = std::min(second_read_.load(), size - first);
  for (const uint32_t amount : {first, second}) {
    // The second round sees both reads joined, since ReadMore appends. An amount of 0 ends the
    // loop.
    if (candidates.none() || !ReadMore(read_path, amount, &content)) break;
    if (const auto type = AskDetectors(&candidates, by_content)) return *type;
  }
  return FileType::kOther;
}

bool FileTypeChecker::ReadMore(const std::string& path, uint32_t amount,
                               std::string* content) const {
  if (!service_ || amount == 0 || amount > IPodService::kMaxReadSize) return false;
  const size_t offset = content->size();
  // The string must have room before the service writes into it. It is cut back below to what
  // arrived, so a failed read leaves the earlier content as it was.
  content->resize(offset + amount);
  const int count =
      service_->ReadFile(path.c_str(), offset, amount, content->data() + offset, nullptr);
  content->resize(offset + std::max(count, 0));
  return count > 0;
}
