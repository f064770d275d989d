#include "sandbox/PodFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "sandbox/Descriptor.h"

namespace sandbox {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kTickNs = kSecondNs / 100;

void WriteAtomically(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  const fs::path draft = path.parent_path() / (".draft" + std::to_string(gettid()));
  std::ofstream file(draft, std::ios::binary);
  file << content;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
  fs::rename(draft, path);
}

// A JSON document, built by pointers to its members.
class Document {
 public:
  template <class Value>
  void Set(const std::string& pointer, const Value& value) {
    rapidjson::Pointer(pointer).Set(document_, value);
  }

  void Set(const std::string& pointer, const std::vector<std::string>& texts) {
    rapidjson::Value& array = rapidjson::Pointer(pointer).Create(document_).SetArray();
    for (const std::string& text : texts) array.PushBack(Copy(text), document_.GetAllocator());
  }

  void Set(const std::string& pointer, const TextMap& texts) {
    rapidjson::Value& object = rapidjson::Pointer(pointer).Create(document_).SetObject();
    for (const auto& [name, text] : texts) {
      object.AddMember(Copy(name), Copy(text), document_.GetAllocator());
    }
  }

  void Save(const std::string& path) const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document_.Accept(writer);
    WriteAtomically(path, buffer.GetString());
  }

 private:
  rapidjson::Value Copy(const std::string& text) { return {text, document_.GetAllocator()}; }

  rapidjson::Document document_;
};

std::string ContainerRoot(const std::string& container_id) {
  return container_id.empty() ? "/" : "/containers/" + container_id + "/rootfs/";
}

Descriptor::Ptr OpenInside(const Descriptor::Ptr& root, const std::string& path) {
  if (!root) return nullptr;
  open_how how = {.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC, .resolve = RESOLVE_IN_ROOT};
  while (true) {
    const int fd =
        static_cast<int>(syscall(SYS_openat2, root->get(), path.c_str(), &how, sizeof(how)));
    // A rename anywhere on the machine can make ".." fail for the moment.
    if (fd >= 0 || errno != EAGAIN) return Descriptor::Adopt(fd);
  }
}

std::string StatLine(const ExecSample& process) {
  return std::to_string(process.pid) + " (" + process.Comm() + ") S " +
         std::to_string(process.ppid) + " 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 " +
         std::to_string(process.start_ns / kTickNs) + " 0 0\n";
}

}  // namespace

PodFiles::PodFiles(std::string app_dir, std::string pod_id)
    : app_dir_(std::move(app_dir)), pod_id_(std::move(pod_id)) {
  fs::create_directories(NodePath("", ""));
}

void PodFiles::WritePodDocument(const TextMap& labels, const TextMap& annotations) const {
  Document document;
  document.Set("/status/id", pod_id_);
  document.Set("/status/labels", labels);
  document.Set("/status/annotations", annotations);
  document.Save(DocumentPath("pods", pod_id_));
}

void PodFiles::RemovePodDocument() const { fs::remove(DocumentPath("pods", pod_id_)); }

std::string PodFiles::AddContainer(const ContainerSpec& container) const {
  std::string id = container.id.empty() ? ContainerId(container.name) : container.id;
  Write(id, "/etc/passwd", container.passwd);
  Write(id, "/etc/group", container.group);

  Document document;
  document.Set("/status/id", id);
  document.Set("/status/metadata/name", container.name);
  document.Set("/status/imageRef", container.image_id);
  document.Set("/status/image/image", container.image_name);
  document.Set("/status/startedAt", container.started_at);
  document.Set("/info/sandboxID", pod_id_);
  document.Set("/info/pid", container.pid);
  document.Set("/info/runtimeSpec/process/env", container.env);
  document.Set("/info/runtimeSpec/process/args", container.args);
  document.Set("/info/runtimeSpec/process/capabilities/permitted", container.capabilities);
  document.Set("/info/runtimeSpec/annotations", container.annotations);
  document.Set("/info/config/linux/security_context/privileged", container.privileged);
  document.Set("/info/config/mounts", std::vector<std::string>());
  for (const auto& [container_path, host_path] : container.mounts) {
    document.Set("/info/config/mounts/-",
                 TextMap{{"container_path", container_path}, {"host_path", host_path}});
  }
  document.Save(DocumentPath("containers", id));
  return id;
}

void PodFiles::AddProcess(const ExecSample& process) const {
  const std::string folder = "/proc/" + std::to_string(process.pid);
  Write("", folder + "/cmdline", process.Cmdline());
  Write("", folder + "/comm", process.Comm() + "\n");
  Write("", folder + "/stat", StatLine(process));
  Write("", folder + "/cgroup", "4:devices:/kubepods/" + process.container_id + "\n0::/\n");
  const std::string link = NodePath("", folder + "/exe");
  fs::remove(link);
  fs::create_symlink(process.ExePath(), link);
}

void PodFiles::Write(const std::string& container_id, const std::string& path,
                     std::string_view content) const {
  WriteAtomically(NodePath(container_id, path), content);
}

std::optional<std::string> PodFiles::Read(const std::string& container_id,
                                          const std::string& path) const {
  const auto guest = Descriptor::Adopt(open(NodePath("", "").c_str(), O_PATH | O_CLOEXEC));
  const auto file = OpenInside(OpenInside(guest, ContainerRoot(container_id)), path);
  struct stat status {};
  if (!file || fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string content;
  file->Receive(&content);
  return content;
}

std::string PodFiles::NodePath(const std::string& container_id, const std::string& path) const {
  return app_dir_ + "/guests/" + pod_id_ + ContainerRoot(container_id) +
         fs::path(path).relative_path().string();
}

std::string PodFiles::DocumentPath(const char* folder, const std::string& id) const {
  return app_dir_ + "/cri/" + folder + "/" + id + ".json";
}

void InstallProbeObject(const std::string& app_dir, const std::string& name) {
  WriteAtomically(app_dir + "/ebpf/vexa/" + name, "");
}

}  // namespace sandbox
