#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vrn {

class CToolUtil {
 public:
  // The agent's directory, without a trailing slash.
  static std::string GetApplicationDirPath();
  // The path from the root, with links and dots resolved as far as it exists.
  static std::string GetAbsolutePath(const std::string& path);
  // What follows the last slash.
  static std::string GetPathName(std::string_view path);
  // Removes ".", ".." and repeated or trailing slashes, by the text alone. In an absolute path
  // ".." stops at the root; a relative one keeps those that lead out of it.
  static void NormalizePath(std::string* path);

  static void msleep(uint64_t milliseconds);
};

}  // namespace vrn
