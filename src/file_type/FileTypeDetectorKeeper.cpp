/*
 * Hands out one shared detector per type and rebuilds it when its rule file changes. GetDetector
 * answers from the entry while its last check is recent, and otherwise refreshes the entry under
 * the write lock. Init has to run before the first GetDetector: until then an entry has no valid
 * type, and the empty result would be kept for an hour.
 */
#include "src/file_type/FileTypeDetectorKeeper.h"

#include "host/api/FileUtil.h"
#include "host/api/Log.h"
#include "host/api/TimeUtil.h"
#include "host/api/ToolUtil.h"
#include "src/common/RuleFile.h"
#include "src/file_type/ExecFileDetector.h"
#include "src/file_type/ScriptFileDetector.h"
#include "src/file_type/WebFileDetector.h"

namespace {

constexpr uint64_t kCheckIntervalMs = 60 * 60 * 1000;

// By type, below the application directory.
constexpr const char* kRuleFiles[kDetectorCount] = {nullptr, "/rule/scriptfilter.data",
                                                    "/rule/plusfilter.data"};

FileTypeDetectorKeeper g_keeper;

vrn::scoped_refptr<FileTypeDetector> NewDetector(FileType type) {
  switch (type) {
    case FileType::kExec:
      return vrn::MakeRef<ExecFileDetector>();
    case FileType::kScript:
      return vrn::MakeRef<ScriptFileDetector>();
    case FileType::kWeb:
      return vrn::MakeRef<WebFileDetector>();
    default:
      return nullptr;
  }
}

}  // namespace

FileTypeDetectorKeeper* FileTypeDetectorKeeper::GetInstance() { return &g_keeper; }

void FileTypeDetectorKeeper::Init() {
  const std::string directory = vrn::CToolUtil::GetApplicationDirPath();
  vrn::CWriteLockUtil hold(lock_);
  // Only the location is set. A repeated call leaves detectors and check times alone, so it forces
  // no reload.
  for (size_t index = 0; index < kDetectorCount; ++index) {
    entries_[index].type = static_cast<FileType>(index);
    if (kRuleFiles[index]) entries_[index].path = directory + kRuleFiles[index];
  }
}

vrn::scoped_refptr<FileTypeDetector> FileTypeDetectorKeeper::GetDetector(FileType type) {
  const auto index = static_cast<size_t>(type);
  if (index >= kDetectorCount) return nullptr;
  const uint64_t now = vrn::CGetTickClock::GetClock();
  {
    vrn::CReadLockUtil hold(lock_);
    if (entries_[index].IsFresh(now)) return entries_[index].detector;
  }

  vrn::CWriteLockUtil hold(lock_);
  DetectorEntry& entry = entries_[index];
  // Asked again because another thread may have refreshed the entry between the two locks.
  if (!entry.IsFresh(now)) {
    // Set whatever Refresh achieves, so a missing or broken file is also tried only once per
    // interval.
    entry.last_check = now;
    entry.Refresh();
  }
  // The caller gets a counted reference, so its detector outlives a later reload that replaces the
  // entry's.
  return entry.detector;
}

bool FileTypeDetectorKeeper::DetectorEntry::IsFresh(uint64_t now) const {
  // No subtraction: a thread that waited for the lock has a `now` from before the last check.
  return last_check && now < *last_check + kCheckIntervalMs;
}

void FileTypeDetectorKeeper::DetectorEntry::Refresh() {
  // No file to compare, so this detector is simply built anew at each check.
  if (path.empty()) {
    detector = CreateFileDetector(*this);
    return;
  }

  const vrn::CFileInfo file(path);
  if (!file.exists()) {
    VRN_LOG(kError, "Script rule not found, path:%s", path.c_str());
    detector.reset();
    // Forgotten, so that even the very same file is loaded when it comes back.
    file_time = 0;
    file_size = 0;
    return;
  }

  const int64_t time = file.GetFileModifyTime().ToTime_t();
  // Either difference triggers a reload, even an older time, as when a former file is put back.
  if (time == file_time && file.size() == file_size) return;
  VRN_LOG(kInfo, "Script rule changed, path:%s time:%d size:%d", path.c_str(), time != file_time,
          file.size() != file_size);
  // May come back empty. Time and size are noted all the same, so a file that cannot be used is
  // not parsed again until it changes.
  detector = CreateFileDetector(*this);
  file_time = time;
  file_size = file.size();
}

vrn::scoped_refptr<FileTypeDetector> FileTypeDetectorKeeper::CreateFileDetector(
    const DetectorEntry& entry) {
  vrn::scoped_refptr<FileTypeDetector> detector = NewDetector(entry.type);
  if (!detector) return nullptr;

  std::string rule_text;
  // A detector without rules skips the read and gets an empty text.
  if (!entry.path.empty() && !ReadRuleFile(entry.path, &rule_text)) {
    VRN_LOG(kError, "CreateFileDetector read data failed, path:%s", entry.path.c_str());
    return nullptr;
  }
  VRN_LOG(kDebug, "CreateFileDetector path:%s", entry.path.c_str());
  // The new detector is initialised before it is handed over, so no other thread sees a
  // half-loaded one.
  if (!detector->Init(rule_text)) {
    VRN_LOG(kError, "CreateFileDetector load failed, path:%s", entry.path.c_str());
    return nullptr;
  }
  VRN_LOG(kInfo, "CreateFileDetector load success, type:%d", static_cast<int>(entry.type));
  return detector;
}
