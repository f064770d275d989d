#pragma once

#include <array>
#include <atomic>
#include <string>
#include <string_view>

#include "src/common/IPodService.h"
#include "src/common/PodConfig.h"
#include "src/file_type/FileTypeDetector.h"

// Decides the type of one pod's files: by the path if it can, else with at most two reads from the
// guest. A member of the pod's file cache; configured on the event loop while the pod's worker
// checks, so one check may see old and new settings side by side.
class FileTypeChecker {
 public:
  // `service` may be empty; then only names decide.
  explicit FileTypeChecker(vrn::scoped_refptr<IPodService> service)
      : service_(std::move(service)) {}

  void OnConfigChanged(const PodConfig& config);

  // Whether files of that type are wanted at that size.
  bool IsWithinLimit(FileType type, uint64_t size) const;
  // `read_path` is the file's path for the pod's service, `match_path` the one in its container.
  FileType GetFileType(const std::string& read_path, std::string_view match_path,
                       uint32_t size) const;

 private:
  static constexpr uint32_t kInitialFirstRead = 256;
  static constexpr uint32_t kInitialSecondRead = 128 * 1024;

  // Appends up to `amount` of the bytes that follow `*content`. False when there were none.
  bool ReadMore(const std::string& path, uint32_t amount, std::string* content) const;

  const vrn::scoped_refptr<IPodService> service_;
  // The largest size by type; 0 for a type that is switched off.
  std::array<std::atomic<uint32_t>, kDetectorCount> limits_ = {};
  std::atomic<uint32_t> first_read_ = kInitialFirstRead;
  std::atomic<uint32_t> second_read_ = kInitialSecondRead;
};
