#pragma once

#include "src/file_type/FileTypeDetector.h"

// Knows Windows programs by their extension and Linux ones by their ELF header. It has no rules.
class ExecFileDetector final : public FileTypeDetector {
 public:
  bool Init(const std::string& /*rule_text*/) override { return true; }
  FileType GetType() const override { return FileType::kExec; }
  Verdict MatchName(std::string_view path, uint32_t size) const override;
  Verdict MatchContent(std::string_view path, uint32_t size,
                       std::string_view content) const override;
};
