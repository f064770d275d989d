#pragma once

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "host/api/Locks.h"

// Building blocks of the stand-in's own files.
namespace standin {

// The one T of the process. It is never destroyed, because a module may call its host until the
// very end.
template <class T>
T& Immortal() {
  static T* const instance = new T;
  return *instance;
}

// A value that any thread may copy or replace.
template <class T>
class Guarded {
 public:
  T Get() const {
    vrn::CMutexLockUtil hold(lock_);
    return value_;
  }
  void Set(T value) {
    vrn::CMutexLockUtil hold(lock_);
    value_ = std::move(value);
  }

 private:
  mutable vrn::CMutexUtil lock_;
  T value_ GUARDED_BY(lock_);
};

// Callbacks that a module registered, each under a key. Calls into one callback never overlap, and
// Remove waits for the one that is running.
template <class Key>
class Callbacks {
 public:
  void Add(Key key) {
    vrn::CMutexLockUtil hold(lock_);
    entries_.push_back(std::make_shared<Entry>(std::move(key)));
  }

  void Remove(const Key& key) {
    for (const auto& entry : Snapshot()) {
      if (entry->key != key) continue;
      {
        vrn::CMutexLockUtil hold(entry->call_lock);
        entry->removed = true;
      }
      vrn::CMutexLockUtil hold(lock_);
      std::erase(entries_, entry);
    }
  }

  // Calls `call` with each key that `wanted` accepts, and answers how many there were.
  template <class Wanted, class Call>
  int CallIf(Wanted wanted, Call call) {
    int calls = 0;
    for (const auto& entry : Snapshot()) {
      if (!wanted(entry->key)) continue;
      vrn::CMutexLockUtil hold(entry->call_lock);
      if (entry->removed) continue;
      call(entry->key);
      ++calls;
    }
    return calls;
  }

  template <class Call>
  void CallAll(Call call) {
    CallIf([](const Key&) { return true; }, call);
  }

 private:
  struct Entry {
    explicit Entry(Key key) : key(std::move(key)) {}
    const Key key;
    vrn::CMutexUtil call_lock;
    bool removed GUARDED_BY(call_lock) = false;
  };

  std::vector<std::shared_ptr<Entry>> Snapshot() {
    vrn::CMutexLockUtil hold(lock_);
    return entries_;
  }

  vrn::CMutexUtil lock_;
  std::vector<std::shared_ptr<Entry>> entries_ GUARDED_BY(lock_);
};

std::string FormatV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

// OpenSSL takes its bytes unsigned.
inline const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
inline unsigned char* Bytes(std::string* text) {
  return reinterpret_cast<unsigned char*>(text->data());
}

}  // namespace standin
