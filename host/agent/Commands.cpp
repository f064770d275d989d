#include "host/agent/Commands.h"

#include <dlfcn.h>
#include <sys/signalfd.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "host/agent/ServerConsole.h"
#include "host/api/FileUtil.h"
#include "host/api/ModuleBase.h"
#include "host/lib/StandIn.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxFileSize = 256 << 20;

bool Fail(const std::string& reason) {
  Complain(reason);
  return false;
}

bool ReadFile(const std::string& path, std::string* content) {
  return vrn::CFileUtil::ReadFullFile(path, content, kMaxFileSize) || Fail("cannot read " + path);
}

bool LoadSwitches(const std::string& path) {
  std::string text;
  if (!ReadFile(path, &text)) return false;
  const std::optional<Switches> switches = ParseSwitches(text);
  if (!switches) return Fail(path + " is not a JSON object of switch name to text");
  SetSwitches(*switches);
  return true;
}

// Guests' files pass through it on their way to the server.
bool MakeUploadDirectory(const std::string& app_dir) {
  const std::string path = app_dir + "/kor_vel_monitor_log";
  if ((mkdir(path.c_str(), S_IRWXU) == 0 || errno == EEXIST) &&
      chmod((path + "/").c_str(), S_IRWXU) == 0) {
    return true;
  }
  return Fail("cannot make " + path + ": " + std::strerror(errno));
}

// A descriptor that SIGINT and SIGTERM make readable. Threads inherit the mask, so none of the
// module's is ever interrupted by them.
int CatchStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

fs::path ModulePath(const std::string& given) {
  if (!given.empty()) return fs::absolute(given);
  return fs::read_symlink("/proc/self/exe").replace_filename("libbrenlo.so");
}

// A plug-in from dlopen to dlclose.
class Module {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  ~Module() {
    if (started_) started_->Stop();
    if (remove_) remove_();
    if (library_) dlclose(library_);
  }

  bool Start(const std::string& path) {
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) return Fail(std::string("cannot load the module: ") + dlerror());
    const auto get = reinterpret_cast<GetModuleBaseFunc>(dlsym(library_, "GetModuleBase"));
    remove_ = reinterpret_cast<RemoveModuleFunc>(dlsym(library_, "RemoveModule"));
    if (!get || !remove_) return Fail(path + " does not export GetModuleBase and RemoveModule");

    IModuleBase* module = get();
    if (!module || !module->Init() || !module->Start()) return Fail(path + " did not start");
    started_ = module;
    return true;
  }

 private:
  void* library_ = nullptr;
  RemoveModuleFunc remove_ = nullptr;
  IModuleBase* started_ = nullptr;
};

}  // namespace

bool Run(const RunOptions& options) {
  const int stop_fd = CatchStopSignals();
  if (stop_fd < 0) return Fail(std::string("cannot wait for signals: ") + std::strerror(errno));
  // A reader that goes away makes sends fail; it does not end the agent.
  std::signal(SIGPIPE, SIG_IGN);

  vrn::CLogMessage::SetLevel(options.log_level);
  SetApplicationDir(options.app_dir);
  if (!LoadSwitches(options.config_file) || !MakeUploadDirectory(options.app_dir)) return false;

  // The console outlives the module, whose last messages go out while it is removed.
  ServerConsole console;
  Module module;
  if (!module.Start(ModulePath(options.module))) return false;
  NotifyConfigChanged();
  console.Serve(stop_fd);
  return true;
}

bool Seal(const std::string& app_dir, const std::vector<std::string>& files) {
  // A directory that cannot be made shows when the first file is written.
  std::error_code ignored;
  fs::create_directories(app_dir, ignored);
  SetApplicationDir(app_dir);
  for (const std::string& file : files) {
    std::string plain;
    std::string error;
    if (!ReadFile(file, &plain)) return false;
    if (!SealRuleFile(fs::path(file).stem(), plain, &error)) return Fail(error);
  }
  return true;
}

}  // namespace standin
