#include "framework/Mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vrn {
namespace {

// A couple of microseconds: longer than a holder keeps the lock even when several threads queue
// for it, far shorter than a sleep and a wake-up, and short enough that a rare long hold wastes
// little. The spin only reads the lock's word, so that it does not slow the holder down by taking
// its cache line away.
constexpr int kSpins = 50;

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

int* Word(std::atomic<int>* state) { return reinterpret_cast<int*>(state); }

}  // namespace

void SpinningMutex::LockSlowly() {
  for (int spin = 0; spin < kSpins; ++spin) {
    Relax();
    int free = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(free, kHeld, std::memory_order_acquire)) {
      return;
    }
  }
  // From here on the lock stays marked as awaited while this thread holds it, since others may
  // sleep on it as well; that costs its unlock one wake-up that may find no one.
  while (state_.exchange(kAwaited, std::memory_order_acquire) != kFree) {
    syscall(SYS_futex, Word(&state_), FUTEX_WAIT_PRIVATE, kAwaited, nullptr, nullptr, 0);
  }
}

void SpinningMutex::WakeOne() {
  syscall(SYS_futex, Word(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace vrn
