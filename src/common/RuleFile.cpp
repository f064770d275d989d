#include "src/common/RuleFile.h"

#include <cstring>

#include "host/api/AlgorithmUtil.h"
#include "host/api/FileUtil.h"

namespace {

constexpr size_t kMaxRuleFileSize = 100 * 1024 * 1024;

}  // namespace

bool ReadRuleFile(const std::string& path, std::string* plain) {
  std::string sealed;
  if (!vrn::CFileUtil::ReadFullFile(path, &sealed, kMaxRuleFileSize)) return false;
  std::string key = CMorvane::GetM5eKey();
  const bool opened = vrn::CAlgorithmUtil::xxA1sD5t(key, sealed, plain);
  explicit_bzero(key.data(), key.size());
  return opened;
}
