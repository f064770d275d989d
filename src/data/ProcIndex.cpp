#include "src/data/ProcIndex.h"

#include <bit>
#include <limits>

#include "host/api/ThreadUtil.h"

namespace {

constexpr int kHashBits = std::numeric_limits<size_t>::digits;
constexpr uint64_t kGoldenRatio = 0x9e3779b97f4a7c15;

}  // namespace

ProcIndex::ProcIndex(size_t capacity)
    : seed_(vrn::CThreadUtil::GetRandom() * kGoldenRatio),
      buckets_(std::bit_ceil(2 * capacity)),
      shift_(kHashBits - std::countr_zero(buckets_.size())) {}

ProcRecord* ProcIndex::Find(std::string_view pod_id, uint32_t pid) const {
  const size_t hash = Hash(pod_id, pid);
  for (ProcRecord* record = buckets_[BucketOf(hash)]; record; record = record->next_in_bucket) {
    if (record->key_hash == hash && record->pid == pid && record->pod_id == pod_id) return record;
  }
  return nullptr;
}

void ProcIndex::Insert(ProcRecord* record) {
  record->key_hash = Hash(record->pod_id, record->pid);
  record->next_in_bucket = std::exchange(buckets_[BucketOf(record->key_hash)], record);
  ++size_;
}

void ProcIndex::Remove(ProcRecord* record) {
  ProcRecord** link = &buckets_[BucketOf(record->key_hash)];
  while (*link != record) link = &(*link)->next_in_bucket;
  *link = record->next_in_bucket;
  --size_;
}

size_t ProcIndex::Hash(std::string_view pod_id, uint32_t pid) const {
  const uint64_t mixed = ((std::hash<std::string_view>()(pod_id) ^ seed_) + pid) * kGoldenRatio;
  return (mixed ^ (mixed >> (kHashBits / 2))) * kGoldenRatio;
}
