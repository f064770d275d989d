#pragma once

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <string_view>

#include "src/file_type/FileTypeDetector.h"

// What is known of one file.
struct HashResultEntry {
  const std::string path;
  FileType type = FileType::kOther;
  int count = 1;     // how often it was met as an other file
  std::string hash;  // the last SHA-256 text that the guest gave
  int64_t mtime = 0;
  uint64_t size = 0;
  int32_t pid = 0;           // of the executable report that it was last stored with
  bool hash_failed = false;  // `hash` is not known to belong to this size and time
  bool unreported = false;   // a report of it is due that the sender did not take
};

// The results of one pod's examinations by node path. When it is full, a tenth goes: those stored
// longest ago. Used on the pod's worker, except for SetCapacity.
class HashResultCache {
 public:
  enum class PutResult { kUnchanged = 0, kCreated = 1, kUpdated = 2 };

  // False, and no change, outside 1 to a million. Any thread.
  bool SetCapacity(int32_t capacity);

  // Null, or valid until the next Put. It does not protect the entry from eviction.
  HashResultEntry* Get(std::string_view path);
  // A known path keeps its type and count. A `hash` that has not the length of a SHA-256 text is
  // not stored.
  PutResult Put(const std::string& path, FileType type, int64_t mtime, uint64_t size,
                std::string_view hash, int32_t pid);

 private:
  using List = std::list<HashResultEntry>;

  static constexpr size_t kInitialCapacity = 8192;

  void Evict();

  List list_;                                           // least recently stored first
  std::map<std::string_view, List::iterator> by_path_;  // keys are the entries'
  std::atomic<size_t> capacity_ = kInitialCapacity;
};
