#include "host/api/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

namespace vrn {

namespace fs = std::filesystem;

bool CFileUtil::IsFile(const std::string& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

bool CFileUtil::RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool CFileUtil::RenameFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool CFileUtil::ReadFullFile(const std::string& path, std::string* content, size_t limit) {
  size_t length = CFileInfo(path).size();
  if (length > limit) return false;
  std::string bytes(length, '\0');
  if (!ReadOffsetFile(path, 0, &length, bytes.data(), false)) return false;
  bytes.resize(length);
  *content = std::move(bytes);
  return true;
}

bool CFileUtil::ReadOffsetFile(const std::string& path, uint64_t offset, size_t* length,
                               char* buffer, bool /*flag*/) {
  if (!IsFile(path)) return false;
  std::ifstream file;
  file.rdbuf()->pubsetbuf(nullptr, 0);  // a key must leave no copy behind
  file.open(path, std::ios::binary);
  if (!file.seekg(static_cast<std::streamoff>(offset))) return false;
  file.read(buffer, static_cast<std::streamsize>(*length));
  *length = file.gcount();
  return !file.bad();
}

CFileInfo::CFileInfo(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return;
  exists_ = true;
  size_ = status.st_size;
  modified_ = status.st_mtime;
}

bool CFileCom::open(const std::string& path, OpenFlag flag) {
  close();
  if (flag == OpenFlag::kRead) {
    file_ = std::fopen(path.c_str(), "re");
    return Check(file_ != nullptr);
  }
  unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (!Check(fd >= 0)) return false;
  file_ = fdopen(fd, "w");
  if (!Check(file_ != nullptr)) ::close(fd);
  return file_ != nullptr;
}

bool CFileCom::write(std::string_view data) {
  if (!file_) return false;
  return data.empty() || Check(std::fwrite(data.data(), data.size(), 1, file_) == 1);
}

bool CFileCom::close() {
  if (!file_) return true;
  const bool intact = !std::ferror(file_);
  return Check(std::fclose(std::exchange(file_, nullptr)) == 0) && intact;
}

bool CFileCom::Check(bool succeeded) {
  if (!succeeded) error_ = errno;
  return succeeded;
}

bool CFileLineReader::ReadLine(std::string* line) {
  line->clear();
  if (!file_.file_) return false;
  for (int c; (c = getc_unlocked(file_.file_)) != EOF; *line += static_cast<char>(c)) {
    if (c == '\n') return true;
  }
  return !line->empty();
}

bool CDirCom::cd(const std::string& relative) {
  std::error_code ignored;
  if (!fs::is_directory(path_ + "/" + relative, ignored)) return false;
  path_ += "/" + relative;
  return true;
}

bool CDirCom::exists(const std::string& name) const {
  return CFileInfo(path_ + "/" + name).exists();
}

bool CDirCom::mkdir(const std::string& name) const {
  return ::mkdir((path_ + "/" + name).c_str(), S_IRWXU) == 0;
}

}  // namespace vrn
