#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace vrn {
namespace internal {

class RefCountedBase {
 public:
  void AddRef() { ++count_; }
  // True when that was the last reference.
  bool Release() { return --count_ == 0; }

 private:
  std::atomic<int32_t> count_ = 0;
};

}  // namespace internal

// Base of an object with several owners, each of which holds a scoped_refptr. The destructor runs
// on whichever thread drops the last reference.
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  virtual ~RefCounted() = default;

  void AddRef() const { count_.AddRef(); }
  // True when this deleted the object.
  bool Release() const {
    if (!count_.Release()) return false;
    Destroy();
    return true;
  }

 private:
  // Out of line, or GCC takes every use after a Release for a use after free.
  [[gnu::noinline]] void Destroy() const { delete this; }

  mutable internal::RefCountedBase count_;
};

// One reference to a RefCounted, or none. A plain value: two threads must not share one holder.
template <class T>
class scoped_refptr {
 public:
  scoped_refptr() = default;
  scoped_refptr(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  scoped_refptr(const scoped_refptr& other) : scoped_refptr(other.object_) {}
  scoped_refptr(scoped_refptr&& other) noexcept : object_(other.release()) {}
  template <class Derived>
  scoped_refptr(scoped_refptr<Derived> other) : object_(other.release()) {}
  ~scoped_refptr() {
    if (object_) object_->Release();
  }

  scoped_refptr& operator=(scoped_refptr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const scoped_refptr&) const = default;

  void reset() { *this = nullptr; }

  // For a reference that must travel as a plain pointer: release() lets go of it without dropping
  // it, and Adopt takes it back.
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
  static scoped_refptr Adopt(T* object) {
    scoped_refptr holder;
    holder.object_ = object;
    return holder;
  }

 private:
  T* object_ = nullptr;
};

template <class T, class... Args>
scoped_refptr<T> MakeRef(Args&&... args) {
  return scoped_refptr<T>(new T(std::forward<Args>(args)...));
}

// The holder of an object with one owner.
template <class T>
using scoped_ptr = std::unique_ptr<T>;

// Lets a task find its target gone. The target keeps one of these and clears it when it ends; tasks
// share it. There is no lock: clear() and get() belong to the event-loop thread.
template <class T>
class ObjectWeakRef : public RefCounted {
 public:
  explicit ObjectWeakRef(T* target) : target_(target) {}

  T* get() const { return target_; }
  void clear() { target_ = nullptr; }

 private:
  T* target_;
};

}  // namespace vrn
