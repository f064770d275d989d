/*
 * Keeps results in a list, with a map from path to list position for the lookup. Put moves an
 * entry that it changes to the back, and Evict removes from the front.
 */
#include "src/file_cache/HashResultCache.h"

namespace {

constexpr int32_t kMaxCapacity = 1'000'000;
constexpr size_t kPercentKept = 90;
constexpr size_t kSha256TextLength = 64;

}  // namespace

bool HashResultCache::SetCapacity(int32_t capacity) {
  if (capacity < 1 || capacity > kMaxCapacity) return false;
  capacity_ = capacity;
  return true;
}

HashResultEntry* HashResultCache::Get(std::string_view path) {
  const auto found = by_path_.find(path);
  return found == by_path_.end() ? nullptr : &*found->second;
}

HashResultCache::PutResult HashResultCache::Put(const std::string& path, FileType type,
                                                int64_t mtime, uint64_t size, std::string_view hash,
                                                int32_t pid) {
  auto found = by_path_.find(path);
  const bool known = found != by_path_.end();
  if (!known) {
    Evict();
    const auto created = list_.insert(list_.end(), {.path = path, .type = type});
    found = by_path_.emplace(created->path, created).first;
  }

  HashResultEntry& entry = *found->second;
  entry.hash_failed = type != FileType::kOther && hash.empty();
  // An identical result returns here and keeps its place in the eviction order.
  if (known && entry.size == size && entry.mtime == mtime && entry.hash == hash &&
      entry.pid == pid) {
    return PutResult::kUnchanged;
  }
  if (hash.size() == kSha256TextLength) entry.hash = hash;
  entry.mtime = mtime;
  entry.size = size;
  entry.pid = pid;
  list_.splice(list_.end(), list_, found->second);
  return known ? PutResult::kUpdated : PutResult::kCreated;
}

void HashResultCache::Evict() {
  // Read once, since SetCapacity may change it on another thread meanwhile.
  const size_t capacity = capacity_;
  if (list_.size() < capacity) return;
  // At a capacity of 8192, the list is cut to 8192 * 90 / 100 = 7372 entries.
  while (list_.size() > capacity * kPercentKept / 100) {
    // The map's key is a view of the path in the list entry, so the map entry must go first.
    by_path_.erase(list_.front().path);
    list_.pop_front();
  }
}
