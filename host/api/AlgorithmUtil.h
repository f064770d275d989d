#pragma once

#include <string>
#include <string_view>

namespace vrn {

class CAlgorithmUtil {
 public:
  // Raw digests.
  static std::string GetBufferMD5(std::string_view data);
  static std::string GetBufferHmacSha1(std::string_view data, std::string_view key);

  // Digests as hexadecimal text. An unreadable file gives the empty text; `pace` is a hint to the
  // agent on how gently to read.
  static std::string GetBufferSha256_s(std::string_view data);
  static std::string GetFileSha256_ss(const std::string& path, int pace);

  static std::string toHex(std::string_view data);
  static std::string toBase64(std::string_view data);
  // Empty for a text that is not base64.
  static std::string fromBase64(std::string_view text);

  // Deciphers a rule file. On failure `*plain` is left alone.
  static bool xxA1sD5t(std::string_view key, std::string_view sealed, std::string* plain);
};

class CZipUtil {
 public:
  // Empty for data that snappy did not write.
  static std::string UnCompressBySnappy(std::string_view data);
};

}  // namespace vrn

// The agent's key provider.
class CMorvane {
 public:
  // The 32-byte key of the rule files, or nothing. The caller wipes its copy.
  static std::string GetM5eKey();
};
