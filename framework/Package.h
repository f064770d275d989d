#pragma once

#include <cstddef>
#include <string_view>

#include "framework/RefCounted.h"

namespace vrn {

// One received package: its head, followed at once by its body. Immutable; any thread.
class Package : public RefCounted {
 public:
  virtual const char* Data() const = 0;
  virtual int HeadSize() const = 0;
  // Null when the body is empty.
  virtual const char* Body() const = 0;
  virtual int BodySize() const = 0;
};

namespace internal {

// The memory of packages that are gone, kept for the next ones of about their size. A connection
// makes its packages on one thread and a worker lets them go on another; through the allocator
// both would wait on the same lock for every package. Any thread; a bounded amount is kept.
class PackageBlocks {
 public:
  // At least `size` bytes, aligned as new aligns them.
  static void* Take(size_t size);
  // A block that Take gave.
  static void Give(void* block);
  // The bytes kept for blocks of `size`, 0 for a size that is never kept. Only while no thread
  // takes or gives.
  static size_t KeptBytes(size_t size);
};

}  // namespace internal

// The object and its bytes are one allocation. Its maker fills in the body before sharing it.
class PackageImpl final : public Package {
 public:
  // The body is left untouched, so that one which is announced and never sent costs no memory.
  static scoped_refptr<PackageImpl> Create(std::string_view head, int body_size) {
    void* block = internal::PackageBlocks::Take(sizeof(PackageImpl) + head.size() + body_size);
    auto* package = ::new (block) PackageImpl(static_cast<int>(head.size()), body_size);
    head.copy(package->buffer(), head.size());
    return package;
  }
  static void operator delete(void* block) { internal::PackageBlocks::Give(block); }

  char* buffer() { return reinterpret_cast<char*>(this + 1); }

  const char* Data() const override { return reinterpret_cast<const char*>(this + 1); }
  int HeadSize() const override { return head_size_; }
  const char* Body() const override { return body_size_ > 0 ? Data() + head_size_ : nullptr; }
  int BodySize() const override { return body_size_; }

 private:
  PackageImpl(int head_size, int body_size) : head_size_(head_size), body_size_(body_size) {}

  const int head_size_;
  const int body_size_;
};

}  // namespace vrn
