// brenlo-sandbox: one simulated pod that tells a story to a running module.

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "sandbox/SimulatedPod.h"
#include "sandbox/program/Story.h"

namespace {

using std::chrono::milliseconds;

// Serves both as the longest wait of one try and as what Await adds for each try, so the two have
// to stay the same length.
constexpr milliseconds kStep{50};

// Holds SIGINT and SIGTERM back until they are asked for. Threads started later do so too.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    for (const int signal : {SIGINT, SIGTERM}) sigaddset(&signals_, signal);
    // Blocked signals stay pending until Arrived or Wait takes them, instead of ending the process
    // by their default action.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }

  // The zero timeout makes this a poll: it yields the signal's number if one is pending and -1 if
  // not. A signal it finds is consumed, so a later Wait would need another one.
  bool Arrived() const {
    const timespec at_once{};
    return sigtimedwait(&signals_, nullptr, &at_once) > 0;
  }
  void Wait() const { TEMP_FAILURE_RETRY(sigwaitinfo(&signals_, nullptr)); }

 private:
  sigset_t signals_{};
};

// Repeats a step that waits for kStep. False when a signal comes first; throws `failure` when the
// pod's patience runs out.
bool Await(const StopSignals& stop, const std::function<bool()>& step, const std::string& failure) {
  // Counts tries, not clock time: 30 s in steps of 50 ms make 600 tries, so a step that fails
  // without waiting uses up the patience sooner. A step that succeeds wins over a signal that is
  // already pending, which is then left for Wait.
  for (milliseconds waited{0}; waited < sandbox::kPodPatience; waited += kStep) {
    if (step()) return true;
    if (stop.Arrived()) return false;
  }
  throw std::runtime_error(failure);
}

void RunPod(const std::string& app_dir, const std::string& service_addr, const std::string& id) {
  // Has to come before the pod, because the pod's thread inherits the blocked mask from this one.
  const StopSignals stop;
  sandbox::InstallProbeObject(app_dir);
  // Puts the boot back by the story's uptime, so that samples stamped 3600 s after boot fall at
  // about the present.
  const uint64_t boot_time = std::time(nullptr) - sandbox::Story::kUptimeSeconds;
  sandbox::SimulatedPod pod(app_dir, {.id = id, .boot_time = boot_time});
  sandbox::Story story(&pod);

  const auto announce = [&] { return pod.ConnectShim(service_addr, kStep) && pod.Announce(); };
  const auto running = [&] { return pod.WaitUntilRunning(kStep); };
  // A signal during either wait skips the story and returns normally, so main reports success;
  // running out of patience throws, and main reports failure.
  if (Await(stop, announce, "nothing takes a shim's connection at " + service_addr) &&
      Await(stop, running, "the module loaded no probes; its log says why")) {
    story.Tell();
    stop.Wait();
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    CLI::App app(
        "A simulated sandbox pod. It connects to the module, reports a small break-in at a web\n"
        "shop, and serves the guest's files until SIGINT or SIGTERM ends it.",
        "brenlo-sandbox");
    app.footer("The module needs vexa_check_peer off, and vexa_node_config on or a pushed config.");
    std::string app_dir;
    std::string service_addr;
    std::string pod_id = "shop";
    app.add_option("--app-dir", app_dir, "The application directory of brenlo-host")
        ->required()
        ->check(CLI::ExistingDirectory);
    app.add_option("--service-addr", service_addr, "The module's vexa_service_addr")->required();
    app.add_option("--pod-id", pod_id, "The pod's id and uid")->capture_default_str();
    try {
      app.parse(argc, argv);
    } catch (const CLI::Success& help) {
      return app.exit(help);
    }
    RunPod(std::filesystem::absolute(app_dir), service_addr, pod_id);
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brenlo-sandbox: %s\n", error.what());
    return EXIT_FAILURE;
  }
}
