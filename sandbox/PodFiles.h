#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/Samples.h"

namespace sandbox {

using TextMap = std::map<std::string, std::string>;

struct ContainerSpec {
  std::string name = "web";
  std::string id;  // empty: ContainerId(name)
  std::string image_name = "registry.example.com/web:1.0";
  std::string image_id = "sha256:1f2e3d4c";
  std::string started_at = "2023-11-14T22:13:20Z";
  uint32_t pid = 0;
  std::vector<std::string> env;
  std::vector<std::string> args;
  std::vector<std::string> capabilities;
  TextMap mounts;  // container path to host path
  TextMap annotations;
  bool privileged = false;
  std::string passwd = "root:x:0:0:root:/root:/bin/sh\nwww:x:33:33::/var/www:/bin/false\n";
  std::string group = "root:x:0:\nwww:x:33:\n";
};

// One pod's CRI documents and guest root in an application directory, where libcri.so and
// libvexa_service.so find them. Files appear atomically; what cannot be written throws. An empty
// container id means the guest itself. Any thread.
class PodFiles {
 public:
  PodFiles(std::string app_dir, std::string pod_id);

  void WritePodDocument(const TextMap& labels, const TextMap& annotations = {}) const;
  void RemovePodDocument() const;
  // The container's document, /etc/passwd and /etc/group. Answers its id.
  std::string AddContainer(const ContainerSpec& container) const;
  // The /proc entries of a process that ran before the probes were loaded.
  void AddProcess(const ExecSample& process) const;

  void Write(const std::string& container_id, const std::string& path,
             std::string_view content) const;
  // None unless the path names a regular file inside the container's root.
  std::optional<std::string> Read(const std::string& container_id, const std::string& path) const;
  // Where the node keeps that file.
  std::string NodePath(const std::string& container_id, const std::string& path) const;

 private:
  std::string DocumentPath(const char* folder, const std::string& id) const;

  const std::string app_dir_;
  const std::string pod_id_;
};

// The module asks for probes only when their object exists. The simulated guest never reads it.
void InstallProbeObject(const std::string& app_dir, const std::string& name = "vexa_ebpf_core.o");

}  // namespace sandbox
