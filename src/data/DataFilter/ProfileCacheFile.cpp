#include "src/data/DataFilter/ProfileCacheFile.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/api/FileUtil.h"
#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "host/api/ToolUtil.h"
#include "src/common/Text.h"

namespace kata {
namespace {

using Entries = std::vector<const ProfileCache::value_type*>;

constexpr char kConfigDirectory[] = "../../globalcfg";
constexpr char kCacheDirectory[] = "cache";
constexpr size_t kMaxLines = 5120;

// Removes a number and the space after it from `*line`. False when there is no such space.
bool TakeNumber(std::string_view* line, uint32_t* number) {
  const size_t space = line->find(' ');
  if (space == std::string_view::npos) return false;
  *number = vrn::CStringUtil::StringToUInt(line->substr(0, space), nullptr, kDecimal);
  line->remove_prefix(space + 1);
  return true;
}

void ParseLine(std::string_view line, const ProfileCacheFile::EntrySink& sink) {
  // Spaces at the end are not trimmed: most keys end with one.
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (line.ends_with('\r')) line.remove_suffix(1);

  uint32_t last_seen = 0;
  uint32_t count = 0;
  uint32_t window_start = 0;
  if (TakeNumber(&line, &last_seen) && TakeNumber(&line, &count) &&
      TakeNumber(&line, &window_start) && !line.empty()) {
    sink(line,
         {.last_seen = last_seen, .window_start = window_start, .count = count, .loaded = true});
  }
}

std::string FormatLine(const std::string& key, const CacheEntry& entry) {
  std::string line;
  for (const int64_t number : {entry.last_seen, int64_t{entry.count}, entry.window_start}) {
    line.append(vrn::CStringUtil::to_string(static_cast<int32_t>(number))).push_back(' ');
  }
  return line.append(key).append("\n");
}

// In the order of the file.
Entries CollectCacheEntries(const ProfileCache& cache) {
  Entries entries;
  entries.reserve(cache.size());
  for (const auto& entry : cache) {
    // Keys hold the guest's command lines, with which it could otherwise write lines of its own.
    if (FitsOnOneLine(entry.first)) entries.push_back(&entry);
  }
  const auto is_older = [](auto* a, auto* b) { return a->second.last_seen < b->second.last_seen; };
  if (entries.size() > kMaxLines) {
    const auto kept = entries.end() - kMaxLines;
    std::nth_element(entries.begin(), kept, entries.end(), is_older);
    entries.erase(entries.begin(), kept);
  }
  std::sort(entries.begin(), entries.end(), is_older);
  return entries;
}

bool WriteLines(const Entries& entries, vrn::CFileCom* file) {
  return std::all_of(entries.begin(), entries.end(), [&](const auto* entry) {
    return file->write(FormatLine(entry->first, entry->second));
  });
}

bool SaveFailed(int error) {
  VRN_LOG(kWarn, "kata ccp log file open err:%d", error);
  return false;
}

}  // namespace

bool ProfileCacheFile::SetCacheName(std::string_view set_name) {
  const std::string application = vrn::CToolUtil::GetApplicationDirPath();
  vrn::CDirCom directory(application);
  if (!directory.cd(kConfigDirectory) ||
      !(directory.exists(kCacheDirectory) || directory.mkdir(kCacheDirectory))) {
    VRN_LOG(kWarn, "kata mk cache dir err");
    return false;
  }
  path_ =
      vrn::CToolUtil::GetAbsolutePath(application + "/" + kConfigDirectory + "/" + kCacheDirectory);
  path_.append("/kata_ccpcache_").append(set_name);
  return true;
}

bool ProfileCacheFile::LoadCache(const EntrySink& sink) const {
  if (path_.empty()) {
    VRN_LOG(kInfo, "kata ccp cache patch empty");
    return false;
  }
  vrn::CFileCom file;
  if (!file.open(path_, vrn::CFileCom::OpenFlag::kRead)) {
    VRN_LOG(kInfo, "kata open ccp cache file failed:[%s]", path_.c_str());
    return false;
  }
  vrn::CFileLineReader reader(file);
  for (std::string line; reader.ReadLine(&line);) ParseLine(line, sink);
  return true;
}

bool ProfileCacheFile::SaveCache(const ProfileCache& cache) const {
  const Entries entries = CollectCacheEntries(cache);
  if (entries.empty()) return true;
  if (path_.empty()) return SaveFailed(ENOENT);

  const std::string draft_path = path_ + ".new";
  vrn::CFileCom draft;
  if (!draft.open(draft_path, vrn::CFileCom::OpenFlag::kWrite)) return SaveFailed(draft.getError());
  const bool written = WriteLines(entries, &draft) && draft.close();
  if (written && vrn::CFileUtil::RenameFile(draft_path, path_)) return true;

  const int error = written ? errno : draft.getError();
  vrn::CFileUtil::RemoveFile(draft_path);
  return SaveFailed(error);
}

}  // namespace kata
