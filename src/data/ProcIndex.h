#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "src/data/ProcRef.h"

// Finds records by pod id and pid: a hash table that is chained through the records themselves and
// never grows, so no operation allocates. It owns nothing, and its owner supplies the lock.
class ProcIndex {
 public:
  explicit ProcIndex(size_t capacity);

  size_t size() const { return size_; }

  // Null when there is none.
  ProcRecord* Find(std::string_view pod_id, uint32_t pid) const;
  // The record's key must be free.
  void Insert(ProcRecord* record);
  // The record must be in the index.
  void Remove(ProcRecord* record);

 private:
  size_t Hash(std::string_view pod_id, uint32_t pid) const;
  size_t BucketOf(size_t hash) const { return hash >> shift_; }

  // Random, so that a guest cannot choose pids that share a bucket.
  const uint64_t seed_;
  std::vector<ProcRecord*> buckets_;
  const int shift_;
  size_t size_ = 0;
};
