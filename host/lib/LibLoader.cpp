#include "host/api/LibLoader.h"

#include <dlfcn.h>

#include <filesystem>

#include "host/api/FileUtil.h"
#include "host/api/ToolUtil.h"

namespace vrn {
namespace {

// Where libvrn_host.so itself was loaded from.
std::string OwnDirectory() {
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&OwnDirectory), &self);
  return std::filesystem::path(self.dli_fname).parent_path();
}

std::string Locate(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (std::string path : {CToolUtil::GetApplicationDirPath(), OwnDirectory()}) {
    path += "/" + name;
    if (CFileUtil::IsFile(path)) return path;
  }
  return name;
}

}  // namespace

CLibLoader::~CLibLoader() {
  if (handle_) dlclose(handle_);
}

bool CLibLoader::load() {
  if (!handle_) handle_ = dlopen(Locate(name_).c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void* CLibLoader::resolve(const char* symbol) const {
  return handle_ ? dlsym(handle_, symbol) : nullptr;
}

}  // namespace vrn
