#include "src/file_upload/PodFileReader.h"

#include <algorithm>

#include "host/api/AlgorithmUtil.h"
#include "host/api/Log.h"

namespace {

constexpr uint64_t kPieceSize = 128 * 1024;
constexpr int kHashPace = 10;

}  // namespace

bool PodFileReader::IsFile(const std::string& path) {
  // The service would stop at the zero byte, and serve another file than the one named.
  if (!service_ || path.find('\0') != std::string::npos) return false;
  VexaFileAttr attr;
  if (service_->GetFileAttr(path.c_str(), &attr, nullptr) != 0) return false;
  size_ = attr.size;
  path_ = path;
  return true;
}

bool PodFileReader::CopyToTempFile(const std::string& local_path) {
  vrn::CFileCom file;
  if (!file.open(local_path, vrn::CFileCom::OpenFlag::kWrite)) return false;
  temp_file_path_ = local_path;
  if (CopyPieces(&file) && file.close()) {
    sha256_ = vrn::CAlgorithmUtil::GetFileSha256_ss(local_path, kHashPace);
  }
  if (sha256_.empty()) RemoveTempFile();
  return !sha256_.empty();
}

bool PodFileReader::CopyPieces(vrn::CFileCom* file) {
  std::string piece;
  for (uint64_t offset = 0; offset < size_; offset += piece.size()) {
    piece.resize(std::min(kPieceSize, size_ - offset));
    std::string error;
    if (service_->ReadFile(path_.c_str(), offset, piece.size(), piece.data(), &error) !=
        std::ssize(piece)) {
      VRN_LOG(kDebug, "upload file ReadFile error:%s", error.c_str());
      return false;
    }
    if (!file->write(piece)) return false;
  }
  return true;
}

bool PodFileReader::ReadToMemory() {
  if (size_ > IPodService::kMaxReadSize) return false;
  buffer_.resize(size_);
  if (service_->ReadFile(path_.c_str(), 0, size_, buffer_.data(), nullptr) != std::ssize(buffer_)) {
    return false;
  }
  sha256_ = vrn::CAlgorithmUtil::GetBufferSha256_s(buffer_);
  return !sha256_.empty();
}

std::optional<std::string_view> PodFileReader::ReadChunk(uint64_t offset, uint64_t length) {
  const bool in_memory = temp_file_path_.empty();
  const uint64_t available = in_memory ? buffer_.size() : size_;
  if (offset > available || length > available - offset) return std::nullopt;
  if (in_memory) return std::string_view{buffer_}.substr(offset, length);

  buffer_.resize(length);
  size_t count = length;
  if (!vrn::CFileUtil::ReadOffsetFile(temp_file_path_, offset, &count, buffer_.data(), false) ||
      count != length) {
    return std::nullopt;
  }
  return buffer_;
}

void PodFileReader::RemoveTempFile() {
  if (temp_file_path_.empty()) return;
  vrn::CFileUtil::RemoveFile(temp_file_path_);
  temp_file_path_.clear();
}
