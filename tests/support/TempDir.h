#pragma once

#include <string>
#include <string_view>

// A fresh directory, removed with all it holds. Its path is short enough for sockets.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Makes the directories on the way.
void WriteFile(const std::string& path, std::string_view content);
// Empty when it cannot be read.
std::string ReadFile(const std::string& path);
