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

// The object and its bytes are one allocation. Its maker fills in the body before sharing it.
class PackageImpl final : public Package {
 public:
  // The body is left untouched, so that one which is announced and never sent costs no memory.
  static scoped_refptr<PackageImpl> Create(std::string_view head, int body_size) {
    void* block = ::operator new(sizeof(PackageImpl) + head.size() + body_size);
    auto* package = ::new (block) PackageImpl(static_cast<int>(head.size()), body_size);
    head.copy(package->buffer(), head.size());
    return package;
  }
  static void operator delete(void* block) { ::operator delete(block); }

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
