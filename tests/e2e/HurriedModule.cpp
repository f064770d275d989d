// The built module with its five-minute timers cut short. This library depends on libbrenlo.so, so
// a host that loads it finds the module's exports, and the module finds this event_add ahead of
// libevent's.

#include <dlfcn.h>
#include <sys/time.h>

namespace {

constexpr time_t kFiveMinutes = 300;
constexpr timeval kMoment = {.tv_usec = 50'000};

}  // namespace

extern "C" int event_add(void* event, const timeval* delay) {
  static const auto add = reinterpret_cast<decltype(&event_add)>(dlsym(RTLD_NEXT, "event_add"));
  return add(event, delay && delay->tv_sec == kFiveMinutes ? &kMoment : delay);
}
