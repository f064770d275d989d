// Rule files are sealed with AES-256-GCM: a random nonce, the cipher text, the tag.

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/api/AlgorithmUtil.h"
#include "host/api/FileUtil.h"
#include "host/api/ToolUtil.h"
#include "host/lib/Shared.h"
#include "host/lib/StandIn.h"

namespace {

using standin::Bytes;

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

enum class Direction { kOpen = 0, kSeal = 1 };

std::string RulePath(const std::string& name) {
  return vrn::CToolUtil::GetApplicationDirPath() + "/rule/" + name;
}

// Sealing writes `*tag`; opening checks it.
bool RunCipher(Direction direction, std::string_view key, std::string_view nonce,
               std::string_view input, std::string* tag, std::string* output) {
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> owner(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
  EVP_CIPHER_CTX* context = owner.get();
  const bool seal = direction == Direction::kSeal;
  output->resize(input.size());
  int length = 0;
  return key.size() == kKeySize && nonce.size() == kNonceSize &&
         EVP_CipherInit(context, EVP_aes_256_gcm(), Bytes(key), Bytes(nonce), seal) &&
         EVP_CipherUpdate(context, Bytes(output), &length, Bytes(input),
                          static_cast<int>(input.size())) &&
         (seal || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kTagSize, tag->data())) &&
         EVP_CipherFinal(context, Bytes(output) + length, &length) &&
         (!seal || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kTagSize, tag->data()));
}

// Empty when the system has no randomness to give.
std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  return RAND_bytes(Bytes(&bytes), static_cast<int>(count)) == 1 ? bytes : std::string();
}

bool ReplaceFile(const std::string& path, std::string_view content, std::string* error) {
  const std::string draft = path + "." + std::to_string(gettid());
  vrn::CFileCom file;
  if (file.open(draft, vrn::CFileCom::OpenFlag::kWrite) && file.write(content) && file.close() &&
      vrn::CFileUtil::RenameFile(draft, path)) {
    return true;
  }
  *error = "cannot write " + path + ": " + std::strerror(errno);
  vrn::CFileUtil::RemoveFile(draft);
  return false;
}

}  // namespace

std::string CMorvane::GetM5eKey() {
  std::string key;
  vrn::CFileUtil::ReadFullFile(RulePath("key"), &key, kKeySize);
  return key;
}

bool vrn::CAlgorithmUtil::xxA1sD5t(std::string_view key, std::string_view sealed,
                                   std::string* plain) {
  if (sealed.size() < kNonceSize + kTagSize) return false;
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  sealed.remove_suffix(kTagSize);
  std::string opened;
  if (!RunCipher(Direction::kOpen, key, sealed.substr(0, kNonceSize), sealed.substr(kNonceSize),
                 &tag, &opened)) {
    return false;
  }
  *plain = std::move(opened);
  return true;
}

bool standin::SealRuleFile(const std::string& name, std::string_view plain, std::string* error) {
  // A directory that cannot be made shows when the key is written.
  vrn::CDirCom(vrn::CToolUtil::GetApplicationDirPath()).mkdir("rule");
  if (!vrn::CFileInfo(RulePath("key")).exists() &&
      !ReplaceFile(RulePath("key"), RandomBytes(kKeySize), error)) {
    return false;
  }

  const std::string nonce = RandomBytes(kNonceSize);
  std::string tag(kTagSize, '\0');
  std::string sealed;
  if (!RunCipher(Direction::kSeal, CMorvane::GetM5eKey(), nonce, plain, &tag, &sealed)) {
    *error = RulePath("key") + " is not a readable key of " + std::to_string(kKeySize) + " bytes";
    return false;
  }
  return ReplaceFile(RulePath(name + ".data"), nonce + sealed + tag, error);
}
