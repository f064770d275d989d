#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/RefCounted.h"

enum class FileType {
  kOther = -2,
  kTooLarge = -1,  // for every type, so nobody looked at it
  kExec = 0,
  kScript = 1,
  kWeb = 2,
};

// The types from kExec on have a detector each, and index the tables of this size.
inline constexpr size_t kDetectorCount = 3;

// Recognises the files of one type. It does not change after Init, so the workers of all pods share
// one. Paths are those that the container sees.
class FileTypeDetector : public vrn::RefCounted {
 public:
  enum class Verdict {
    kUndecided = 0,  // content, or more of it, may still decide
    kMatch = 1,
    kExcluded = 2,
  };

  // From the deciphered rule file. After a failure the detector is of no use.
  virtual bool Init(const std::string& rule_text) = 0;

  virtual FileType GetType() const = 0;
  virtual Verdict MatchName(std::string_view path, uint32_t size) const = 0;
  // `content` is as much of the file's beginning as has been read.
  virtual Verdict MatchContent(std::string_view path, uint32_t size,
                               std::string_view content) const = 0;
};
