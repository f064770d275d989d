#pragma once

#include <string>

namespace vrn {

// A shared library, unloaded on destruction. A bare name is looked for in the application
// directory first.
class CLibLoader {
 public:
  explicit CLibLoader(std::string name) : name_(std::move(name)) {}
  CLibLoader(const CLibLoader&) = delete;
  CLibLoader& operator=(const CLibLoader&) = delete;
  ~CLibLoader();

  bool load();
  // Null when the library is not loaded or lacks the symbol.
  void* resolve(const char* symbol) const;

 private:
  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace vrn
