#include "framework/Package.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <new>
#include <utility>

namespace vrn::internal {
namespace {

// What precedes each block: its size class, and while the block is kept, the next kept one.
struct alignas(std::max_align_t) BlockHead {
  BlockHead* next;
  int size_class;
};

constexpr int kUnkept = -1;
constexpr size_t kSmallestBlock = 128;
constexpr int kSizeClasses = 6;  // up to 4096 bytes; a sample is far smaller
constexpr size_t kKeptBytesPerClass = 256 * 1024;

constexpr size_t BlockSize(int size_class) { return kSmallestBlock << size_class; }

int SizeClassOf(size_t size) {
  if (size > BlockSize(kSizeClasses - 1)) return kUnkept;
  return std::bit_width((std::max(size, kSmallestBlock) - 1) / kSmallestBlock);
}

// Blocks of one size. Any thread gives. One thread at a time takes; another that comes meanwhile
// goes to the allocator, so nobody waits. Givers only push and the taker empties the whole stack,
// so no block is taken twice.
class KeptBlocks {
 public:
  BlockHead* Take(int size_class) {
    if (taking_.test_and_set(std::memory_order_acquire)) return nullptr;
    if (!taken_) taken_ = given_.exchange(nullptr, std::memory_order_acquire);
    BlockHead* block = taken_;
    if (block) {
      taken_ = block->next;
      // The next block comes from another thread's cache; fetch it while this one is filled.
      if (taken_) __builtin_prefetch(taken_, 1);
      // Counted off in groups: the count, shared with the givers, may only lag behind.
      if (++uncounted_ == kCountedOffTogether || !taken_) {
        count_.fetch_sub(std::exchange(uncounted_, 0), std::memory_order_relaxed);
      }
    }
    taking_.clear(std::memory_order_release);
    if (block) ASAN_UNPOISON_MEMORY_REGION(block + 1, BlockSize(size_class));
    return block;
  }

  bool Keep(BlockHead* block) {
    const size_t limit = kKeptBytesPerClass / BlockSize(block->size_class);
    if (count_.fetch_add(1, std::memory_order_relaxed) >= limit) {
      count_.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    // What is kept is nobody's: a package used after its release is caught as if freed.
    ASAN_POISON_MEMORY_REGION(block + 1, BlockSize(block->size_class));
    block->next = given_.load(std::memory_order_relaxed);
    while (!given_.compare_exchange_weak(block->next, block, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
    return true;
  }

  // With no thread taking or giving meanwhile.
  size_t CountAll() const {
    size_t kept = 0;
    for (const BlockHead* list : {taken_, given_.load()}) {
      for (; list; list = list->next) ++kept;
    }
    return kept;
  }

  // With no thread left to take or give.
  void FreeAll() {
    for (BlockHead* list : {taken_, given_.exchange(nullptr)}) {
      while (list) ::operator delete(std::exchange(list, list->next));
    }
    taken_ = nullptr;
  }

 private:
  static constexpr size_t kCountedOffTogether = 64;

  std::atomic_flag taking_;
  BlockHead* taken_ = nullptr;  // while taking_ is set
  size_t uncounted_ = 0;        // likewise
  // Apart from the taker's side, which the event loop's thread writes for each package.
  alignas(64) std::atomic<BlockHead*> given_ = nullptr;
  std::atomic<size_t> count_ = 0;  // of the kept blocks, or more
};

// Trivially destructible, so that a package which outlives the library's other objects still
// finds them; g_freed gives the blocks back when the library goes.
constinit KeptBlocks g_kept[kSizeClasses];
constinit std::atomic<bool> g_closed = false;

struct FreeKeptBlocks {
  ~FreeKeptBlocks() {
    g_closed = true;
    for (KeptBlocks& kept : g_kept) kept.FreeAll();
  }
} g_freed;

}  // namespace

void* PackageBlocks::Take(size_t size) {
  const int size_class = SizeClassOf(size);
  BlockHead* block = nullptr;
  if (size_class != kUnkept && !g_closed.load(std::memory_order_relaxed)) {
    block = g_kept[size_class].Take(size_class);
  }
  if (!block) {
    const size_t usable = size_class == kUnkept ? size : BlockSize(size_class);
    block = static_cast<BlockHead*>(::operator new(sizeof(BlockHead) + usable));
    block->size_class = size_class;
  }
  return block + 1;
}

void PackageBlocks::Give(void* memory) {
  BlockHead* block = static_cast<BlockHead*>(memory) - 1;
  if (block->size_class == kUnkept || g_closed.load(std::memory_order_relaxed) ||
      !g_kept[block->size_class].Keep(block)) {
    ::operator delete(block);
  }
}

size_t PackageBlocks::KeptBytes(size_t size) {
  const int size_class = SizeClassOf(size);
  return size_class == kUnkept ? 0 : g_kept[size_class].CountAll() * BlockSize(size_class);
}

}  // namespace vrn::internal
