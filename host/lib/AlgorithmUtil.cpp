#include "host/api/AlgorithmUtil.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <snappy.h>

#include <fstream>

#include "host/lib/Shared.h"

namespace vrn {
namespace {

using standin::Bytes;

constexpr size_t kReadSize = 16384;

// OpenSSL would take itself down at exit, before a module that is still loaded ends its threads.
[[maybe_unused]] const int kOpenSslStays = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

std::string Digest(const EVP_MD* kind, std::string_view data) {
  std::string digest(EVP_MD_get_size(kind), '\0');
  if (!EVP_Digest(data.data(), data.size(), Bytes(&digest), nullptr, kind, nullptr)) return {};
  return digest;
}

}  // namespace

std::string CAlgorithmUtil::GetBufferMD5(std::string_view data) { return Digest(EVP_md5(), data); }

std::string CAlgorithmUtil::GetBufferHmacSha1(std::string_view data, std::string_view key) {
  std::string mac(EVP_MD_get_size(EVP_sha1()), '\0');
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), Bytes(data), data.size(),
            Bytes(&mac), nullptr)) {
    return {};
  }
  return mac;
}

std::string CAlgorithmUtil::GetBufferSha256_s(std::string_view data) {
  return toHex(Digest(EVP_sha256(), data));
}

std::string CAlgorithmUtil::GetFileSha256_ss(const std::string& path, int /*pace*/) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  std::ifstream file(path, std::ios::binary);
  if (!file || !EVP_DigestInit(context.get(), EVP_sha256())) return {};
  while (file) {
    char piece[kReadSize];
    file.read(piece, sizeof(piece));
    if (file.bad() || !EVP_DigestUpdate(context.get(), piece, file.gcount())) return {};
  }
  std::string digest(EVP_MD_get_size(EVP_sha256()), '\0');
  if (!EVP_DigestFinal(context.get(), Bytes(&digest), nullptr)) return {};
  return toHex(digest);
}

std::string CAlgorithmUtil::toHex(std::string_view data) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : data) {
    text += kDigits[byte / 16];
    text += kDigits[byte % 16];
  }
  return text;
}

std::string CAlgorithmUtil::toBase64(std::string_view data) {
  std::string text((data.size() + 2) / 3 * 4 + 1, '\0');
  text.resize(EVP_EncodeBlock(Bytes(&text), Bytes(data), static_cast<int>(data.size())));
  return text;
}

std::string CAlgorithmUtil::fromBase64(std::string_view text) {
  const std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(
      EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
  EVP_DecodeInit(context.get());
  std::string data(text.size(), '\0');
  int length = 0;
  int tail = 0;
  if (EVP_DecodeUpdate(context.get(), Bytes(&data), &length, Bytes(text),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(context.get(), Bytes(&data) + length, &tail) < 0) {
    return {};
  }
  data.resize(length + tail);
  return data;
}

std::string CZipUtil::UnCompressBySnappy(std::string_view data) {
  std::string plain;
  // Uncompress alone would first allocate whatever length the data claims.
  if (!snappy::IsValidCompressedBuffer(data.data(), data.size()) ||
      !snappy::Uncompress(data.data(), data.size(), &plain)) {
    return {};
  }
  return plain;
}

}  // namespace vrn
