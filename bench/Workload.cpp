/*
 * Makes up the process samples of a pod and writes them from a thread. A Workload changes one
 * stored sample from exec to exec and turns it into packages. A Flood owns a Workload, joins its
 * execs into large writes, and counts those that were taken. Install must have put the programs
 * into the pod's container if the samples are to name files that exist there.
 */
#include "bench/Workload.h"

#include <vector>

#include "tests/support/TempDir.h"

namespace bench {
namespace {

constexpr uint32_t kInitPid = 1;
constexpr uint32_t kServicePid = 10;
constexpr uint32_t kWebUser = 33;
constexpr size_t kProgramSize = 4096;
constexpr int kExecsPerWrite = 64;

const std::vector<std::string> kService = {"httpd", "-f", "/etc/httpd/conf/httpd.conf"};
const std::vector<std::string> kCommands[] = {
    {"sh", "-c", "test -e /var/run/app/ready && echo ok"},
    {"curl", "-fs", "--max-time", "2", "http://localhost:8080/api/v1/status"},
    {"grep", "-c", "ERROR", "/var/log/app/current.log"},
    {"date", "+%s"},
};

}  // namespace

void Workload::Install(const sandbox::PodFiles& files, const std::string& pod_id) {
  const std::string container =
      files.AddContainer({.id = sandbox::ContainerId(pod_id), .env = {"HOSTNAME=" + pod_id}});
  // The start of a real program is enough and keeps the many pods' files small.
  const std::string program = ReadFile("/bin/sh").substr(0, kProgramSize);
  files.Write(container, "/usr/bin/" + kService.front(), program);
  for (const auto& argv : kCommands) files.Write(container, "/usr/bin/" + argv.front(), program);
}

Workload::Workload(const std::string& pod_id, Pids pids)
    : pids_(pids),
      exec_{.pid = kServicePid,
            .ppid = kInitPid,
            .argv = kService,
            .cwd = "/var/www/app/current",
            .container_id = sandbox::ContainerId(pod_id),
            .init_pid = kServicePid,
            .uid = kWebUser,
            .gid = kWebUser} {}

// The first call gives the service, pid 10 and sequence number 1. The second gives curl with pid
// 11, the fifth sh with pid 14; with Pids::kOne, every child has pid 11.
std::string Workload::NextExec() {
  if (count_ > 0) {
    exec_.pid = kServicePid + (pids_ == Pids::kFresh ? count_ : 1);
    exec_.ppid = kServicePid;
    exec_.argv = kCommands[count_ % std::size(kCommands)];
  }
  exec_.seq = ++count_;
  return sandbox::ExecPackages(exec_);
}

// The thread is the last member, so all that Run uses is ready when it starts.
Flood::Flood(Workload workload, Write write)
    : workload_(std::move(workload)),
      write_(std::move(write)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

void Flood::Run(const std::stop_token& stop) {
  std::string bytes;
  while (!stop.stop_requested()) {
    bytes.clear();
    for (int i = 0; i < kExecsPerWrite; ++i) bytes += workload_.NextExec();
    // A failed write ends the flood, and its 64 execs are not counted.
    if (!write_(bytes)) return;
    execs_written_ += kExecsPerWrite;
  }
}

}  // namespace bench
