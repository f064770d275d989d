#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/api/FileUtil.h"
#include "src/common/IPodService.h"

// Fetches one file of a guest for one upload, and hands its content out again. Call IsFile, then
// CopyToTempFile or ReadToMemory, then ReadChunk. It lives on the upload thread's stack, and its
// temp file ends with it.
class PodFileReader {
 public:
  // Without a service there are no files.
  explicit PodFileReader(vrn::scoped_refptr<IPodService> service) : service_(std::move(service)) {}
  PodFileReader(const PodFileReader&) = delete;
  PodFileReader& operator=(const PodFileReader&) = delete;
  ~PodFileReader() { RemoveTempFile(); }

  bool HasService() const { return static_cast<bool>(service_); }

  // True for whatever the service can describe, of any kind.
  bool IsFile(const std::string& path);
  uint64_t GetSize() const { return size_; }

  // Each is true when the whole content was fetched and hashed.
  bool CopyToTempFile(const std::string& local_path);
  bool ReadToMemory();
  // Hexadecimal; empty unless the content was fetched.
  const std::string& GetSha256() const { return sha256_; }

  // Exactly `length` bytes, valid until the next call.
  std::optional<std::string_view> ReadChunk(uint64_t offset, uint64_t length);

 private:
  bool CopyPieces(vrn::CFileCom* file);
  void RemoveTempFile();

  const vrn::scoped_refptr<IPodService> service_;
  uint64_t size_ = 0;
  std::string path_;
  std::string buffer_;          // the whole content, or the last chunk from the temp file
  std::string temp_file_path_;  // empty while there is no temp file
  std::string sha256_;
};
