#pragma once

#include <array>
#include <optional>
#include <string>

#include "host/api/Locks.h"
#include "src/file_type/FileTypeDetector.h"

// The process's three detectors. It builds each when it is first asked for, and from then on looks
// at most once an hour whether its rule file has changed. Any thread.
class FileTypeDetectorKeeper {
 public:
  static FileTypeDetectorKeeper* GetInstance();

  // Notes where the rule files are, and loads nothing. May be called again.
  void Init();
  // Empty while the type's rule file is missing or unusable. May read that file, so not on the
  // event loop.
  vrn::scoped_refptr<FileTypeDetector> GetDetector(FileType type);

 private:
  struct DetectorEntry {
    bool IsFresh(uint64_t now) const;
    void Refresh();

    FileType type = FileType::kOther;
    vrn::scoped_refptr<FileTypeDetector> detector;
    std::optional<uint64_t> last_check;  // a tick
    int64_t file_time = 0;
    uint64_t file_size = 0;
    std::string path;  // empty for a detector without rules
  };

  static vrn::scoped_refptr<FileTypeDetector> CreateFileDetector(const DetectorEntry& entry);

  vrn::CReadWriteLockUtil lock_;
  std::array<DetectorEntry, kDetectorCount> entries_ GUARDED_BY(lock_);
};
