#include "host/api/ThreadUtil.h"

#include <sys/prctl.h>

#include <random>
#include <system_error>

namespace vrn {

CThreadUtil::~CThreadUtil() { waitForThreadFinish(); }

void CThreadUtil::startThread() {
  if (running_) return;
  waitForThreadFinish();
  running_ = true;
  try {
    thread_ = std::thread([this] {
      run();
      running_ = false;
    });
  } catch (const std::system_error&) {
    running_ = false;
  }
}

void CThreadUtil::waitForThreadFinish() {
  if (thread_.joinable()) thread_.join();
}

void CThreadUtil::SetThreadName(const char* name) { prctl(PR_SET_NAME, name); }

int CThreadUtil::GetSleepRatio() { return 1; }

uint32_t CThreadUtil::GetRandom() { return std::random_device()(); }

}  // namespace vrn
