#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/api/TimeUtil.h"

namespace vrn {

// Files of the node, by path.
class CFileUtil {
 public:
  // True for a regular file or a link to one.
  static bool IsFile(const std::string& path);
  static bool RemoveFile(const std::string& path);
  // Replaces `to` atomically.
  static bool RenameFile(const std::string& from, const std::string& to);
  // Fails, leaving `*content` alone, on a file of more than `limit` bytes.
  static bool ReadFullFile(const std::string& path, std::string* content, size_t limit);
  // Reads up to `*length` bytes and leaves their number there.
  static bool ReadOffsetFile(const std::string& path, uint64_t offset, size_t* length, char* buffer,
                             bool flag);
};

// A file's attributes at the moment of construction.
class CFileInfo {
 public:
  explicit CFileInfo(const std::string& path);

  bool exists() const { return exists_; }
  uint64_t size() const { return size_; }
  CTimeUtil GetFileModifyTime() const { return CTimeUtil(modified_); }

 private:
  bool exists_ = false;
  uint64_t size_ = 0;
  time_t modified_ = 0;
};

// An open file, closed on destruction. One thread at a time.
class CFileCom {
 public:
  enum class OpenFlag {
    kRead = 1,
    // A new file of mode 0600 in place of whatever had the name; never through a symbolic link.
    kWrite = 3,
  };

  CFileCom() = default;
  CFileCom(const CFileCom&) = delete;
  CFileCom& operator=(const CFileCom&) = delete;
  ~CFileCom() { close(); }

  bool open(const std::string& path, OpenFlag flag);
  bool write(std::string_view data);
  // False when written data may not have reached the file.
  bool close();
  // The error number of the last failure.
  int getError() const { return error_; }

 private:
  friend class CFileLineReader;
  bool Check(bool succeeded);

  std::FILE* file_ = nullptr;
  int error_ = 0;
};

class CFileLineReader {
 public:
  explicit CFileLineReader(CFileCom& file) : file_(file) {}

  // The next line without its line feed; false at the end of the file.
  bool ReadLine(std::string* line);

 private:
  CFileCom& file_;
};

// A position in the directory tree. The process's working directory is not touched.
class CDirCom {
 public:
  explicit CDirCom(std::string path) : path_(std::move(path)) {}

  // False, and no move, when there is no such directory.
  bool cd(const std::string& relative);
  bool exists(const std::string& name) const;
  bool mkdir(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace vrn
