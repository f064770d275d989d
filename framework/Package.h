#pragma once

#include <memory>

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

class PackageImpl final : public Package {
 public:
  PackageImpl(std::unique_ptr<char[]> buffer, int head_size, int body_size)
      : buffer_(std::move(buffer)), head_size_(head_size), body_size_(body_size) {}

  const char* Data() const override { return buffer_.get(); }
  int HeadSize() const override { return head_size_; }
  const char* Body() const override { return body_size_ > 0 ? Data() + head_size_ : nullptr; }
  int BodySize() const override { return body_size_; }

 private:
  const std::unique_ptr<char[]> buffer_;
  const int head_size_;
  const int body_size_;
};

}  // namespace vrn
