#include "host/api/ToolUtil.h"

#include <filesystem>

#include "host/lib/Shared.h"
#include "host/lib/StandIn.h"

namespace {

struct ApplicationDir : standin::Guarded<std::string> {};

}  // namespace

void standin::SetApplicationDir(const std::string& path) {
  Immortal<ApplicationDir>().Set(vrn::CToolUtil::GetAbsolutePath(path));
}

namespace vrn {

std::string CToolUtil::GetApplicationDirPath() { return standin::Immortal<ApplicationDir>().Get(); }

std::string CToolUtil::GetAbsolutePath(const std::string& path) {
  std::error_code error;
  std::string absolute =
      std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  if (error) absolute = path;
  NormalizePath(&absolute);
  return absolute;
}

std::string CToolUtil::GetPathName(std::string_view path) {
  return std::string(path.substr(path.rfind('/') + 1));
}

void CToolUtil::NormalizePath(std::string* path) {
  const bool absolute = path->starts_with('/');
  std::vector<std::string_view> kept;
  for (std::string_view rest = *path; !rest.empty();) {
    const std::string_view name = rest.substr(0, rest.find('/'));
    rest.remove_prefix(std::min(name.size() + 1, rest.size()));
    if (name.empty() || name == ".") continue;
    if (name == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (name != ".." || !absolute) {
      kept.push_back(name);
    }
  }

  std::string normal;
  for (const std::string_view name : kept) {
    if (absolute || !normal.empty()) normal += '/';
    normal += name;
  }
  *path = absolute && normal.empty() ? "/" : std::move(normal);
}

}  // namespace vrn
