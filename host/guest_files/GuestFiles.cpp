// libvexa_service.so: serves each guest's files from a folder of the application directory.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <system_error>

#include "host/api/ToolUtil.h"
#include "host/api/VexaLibrary.h"
#include "host/lib/PlainName.h"

namespace standin {
namespace {

constexpr int kFailed = -1;

// Owns a descriptor, or a negative result in its place.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  const int fd_;
};

// An error number and the path it is about.
class Error final : public IVexaError {
 public:
  Error(int code, const std::string& path)
      : code_(code),
        message_(std::generic_category().message(code)),
        info_(path + ": " + message_) {}

  int Code() override { return code_; }
  const char* Info() override { return info_.c_str(); }
  const char* Message() override { return message_.c_str(); }
  void Release() override { delete this; }

 private:
  const int code_;
  const std::string message_;
  const std::string info_;
};

// One guest's files. It holds no descriptor between calls.
class Guest final : public IVexaContext, public IVexaFileAccess {
 public:
  explicit Guest(std::string root) : root_(std::move(root)) {}

  IVexaFileAccess* FileAccess() override { return this; }
  void Release() override { delete this; }

  int GetAttr(const char* path, VexaFileAttr* attr) override {
    const Descriptor file = Open(path, O_PATH);
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0) return Fail(errno, path);
    *attr = {.size = static_cast<uint64_t>(status.st_size),
             .mtime = status.st_mtime,
             .ctime = status.st_ctime};
    return 0;
  }

  int Read(const char* path, uint64_t offset, uint32_t size, const char** data) override {
    const Descriptor file = Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0) return Fail(errno, path);
    if (!S_ISREG(status.st_mode) || size > INT_MAX) return Fail(EINVAL, path);

    answer_.resize(size);
    const ssize_t count = pread(file.get(), answer_.data(), size, static_cast<off_t>(offset));
    if (count < 0) return Fail(errno, path);
    *data = answer_.data();
    return static_cast<int>(count);
  }

  const char* ReadLink(const char* path, int* error_code) override {
    answer_.resize(PATH_MAX);
    const Descriptor link = Open(path, O_PATH | O_NOFOLLOW);
    const ssize_t length = link ? readlinkat(link.get(), "", answer_.data(), PATH_MAX) : kFailed;
    *error_code = length < 0 ? errno : 0;
    if (length < 0) {
      Fail(*error_code, path);
      return nullptr;
    }
    answer_.resize(length);
    return answer_.c_str();
  }

  IVexaError* LastError() override { return last_error_ ? &*last_error_ : nullptr; }

 private:
  // Every operation starts here, and so forgets the failure of the one before.
  Descriptor Open(const char* path, uint64_t flags) {
    last_error_.reset();
    const Descriptor root(open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return Descriptor(kFailed);
    open_how how = {.flags = flags | O_CLOEXEC, .resolve = RESOLVE_IN_ROOT};
    int fd = kFailed;
    // The kernel gives up on ".." while anything on the machine is being renamed.
    do {
      fd = static_cast<int>(syscall(SYS_openat2, root.get(), path, &how, sizeof(how)));
    } while (fd < 0 && errno == EAGAIN);
    return Descriptor(fd);
  }

  int Fail(int code, const char* path) {
    last_error_.emplace(code, path);
    return kFailed;
  }

  const std::string root_;
  std::string answer_;
  std::optional<Error> last_error_;
};

}  // namespace
}  // namespace standin

extern "C" IVexaContext* CreateVexaContext(const char* /*api_path*/, const char* pod_id,
                                           IVexaError** error) {
  const std::string root = vrn::CToolUtil::GetApplicationDirPath() + "/guests/" + pod_id;
  if (!standin::IsPlainFileName(pod_id) || access(root.c_str(), X_OK) != 0) {
    *error = new standin::Error(ENOENT, root);
    return nullptr;
  }
  return new standin::Guest(root);
}
