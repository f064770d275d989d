#pragma once

#include <mutex>
#include <shared_mutex>

#include "host/api/ThreadAnnotations.h"

namespace vrn {

// A recursive mutex, held through CMutexLockUtil.
class CAPABILITY("mutex") CMutexUtil {
 private:
  friend class CMutexLockUtil;
  std::recursive_mutex mutex_;
};

class SCOPED_CAPABILITY CMutexLockUtil {
 public:
  explicit CMutexLockUtil(CMutexUtil& lock) ACQUIRE(lock) : guard_(lock.mutex_) {}
  ~CMutexLockUtil() RELEASE() {}

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};

// A read-write lock, held through CReadLockUtil or CWriteLockUtil. Not recursive.
class CAPABILITY("mutex") CReadWriteLockUtil {
 private:
  friend class CReadLockUtil;
  friend class CWriteLockUtil;
  std::shared_mutex mutex_;
};

class SCOPED_CAPABILITY CReadLockUtil {
 public:
  explicit CReadLockUtil(CReadWriteLockUtil& lock) ACQUIRE_SHARED(lock) : guard_(lock.mutex_) {}
  ~CReadLockUtil() RELEASE() {}

 private:
  std::shared_lock<std::shared_mutex> guard_;
};

class SCOPED_CAPABILITY CWriteLockUtil {
 public:
  explicit CWriteLockUtil(CReadWriteLockUtil& lock) ACQUIRE(lock) : guard_(lock.mutex_) {}
  ~CWriteLockUtil() RELEASE() {}

 private:
  std::lock_guard<std::shared_mutex> guard_;
};

}  // namespace vrn
