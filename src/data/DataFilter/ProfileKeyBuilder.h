#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/data/DataFilter/PcreHolder.h"

namespace kata {

struct ProfileKeySettings {
  uint32_t cmdline_limit = 100;   // only a longer command is generalised
  uint64_t num_normal_limit = 4;  // the shortest run of digits that is replaced
  uint64_t postfix_limit = 6;     // the shortest file-name extension that is replaced
  bool num_normal_enable = true;
  bool postfix_enable = true;
  bool uuid_enable = true;
  bool date_enable = true;  // dates and times
};

// A command chain as "{bash}{python3 job.py}". Both are empty for a chain without a command.
struct ProfileKeys {
  // In long commands, placeholders stand for search patterns, numbers and encoded blobs.
  std::string plain;
  // Also for archive passwords, UUIDs, dates, times, long extensions and long runs of digits.
  std::string extended;
};

// Turns a command chain into keys that chains which differ only in passing values share. Its work
// is linear in the length of the chain. It follows the settings it is given, which outlive it.
class ProfileKeyBuilder {
 public:
  explicit ProfileKeyBuilder(const ProfileKeySettings* settings);

  // `cmd_chain` is a JSON array of objects whose string members are the commands. Without `extend`
  // the extended key is the plain one.
  ProfileKeys BuildKey(std::string_view cmd_chain, bool extend) const;

 private:
  class Command;

  void GeneraliseCmdline(std::string_view cmdline, bool extend, ProfileKeys* keys) const;
  void GeneraliseArg(std::string_view argument, bool extend, Command* command) const;
  std::string ExtendArg(std::string_view argument, const Command& command) const;

  void ReplaceUuid(std::string* word) const;
  void ReplaceDate(std::string* word) const;
  void ReplaceTime(std::string* word) const;
  void ReplaceExtension(std::string* word) const;
  void ReplaceNumRuns(std::string* word) const;

  const ProfileKeySettings& settings_;
  const CPcreHolder uuid_;
  const CPcreHolder date_;
  const CPcreHolder time_;
};

}  // namespace kata
