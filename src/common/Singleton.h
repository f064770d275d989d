#pragma once

#include <atomic>

// Base of a process-wide manager. One thread at a time creates and releases it; any thread may ask
// for it. The last Release comes only when the threads that use the instance have ended.
template <class T>
class CSingleton {
 public:
  CSingleton(const CSingleton&) = delete;
  CSingleton& operator=(const CSingleton&) = delete;

  // Creates the instance when there is none, and counts one user.
  static T* CreateInstance() {
    if (!instance_) instance_ = new T;
    ++users_;
    return instance_;
  }

  // Null before creation.
  static T* GetInstance() { return instance_; }

  // Deletes the instance with its last user. Its destructor can still reach it.
  static void Release() {
    if (users_ == 0 || --users_ > 0) return;
    delete instance_.load();
    instance_ = nullptr;
  }

 protected:
  CSingleton() = default;
  ~CSingleton() = default;

 private:
  static inline std::atomic<T*> instance_ = nullptr;
  static inline int users_ = 0;
};
