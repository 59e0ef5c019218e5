// A mutex, its scoped lock and a condition variable that clang's thread-safety analysis can
// follow (libstdc++'s std::mutex carries no annotations, so GUARDED_BY on it checks nothing).
// They add nothing at run time over the standard types they wrap. A wait predicate that reads
// guarded members is written `[&]() REQUIRES(mu_) { ... }` so the analysis knows the lock is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "common/thread_annotations.h"

namespace pavo {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for the lifetime of the object.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Waits on a Mutex the caller holds; the mutex is held again when a wait returns.
class CondVar {
 public:
  void notify_all() { cv_.notify_all(); }
  void notify_one() { cv_.notify_one(); }
  void wait(Mutex& mu) REQUIRES(mu) { cv_.wait(mu); }
  template <class Pred>
  void wait(Mutex& mu, Pred pred) REQUIRES(mu) {
    cv_.wait(mu, std::move(pred));
  }
  // False when the time ran out before pred() held.
  template <class Pred>
  bool wait_for(Mutex& mu, double seconds, Pred pred) REQUIRES(mu) {
    return cv_.wait_for(mu, std::chrono::duration<double>(seconds), std::move(pred));
  }

 private:
  std::condition_variable_any cv_;
};

}  // namespace pavo
