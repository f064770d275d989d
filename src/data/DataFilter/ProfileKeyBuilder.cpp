/*
 * Reduces a JSON command chain to two texts that differ in how far they generalise. BuildKey puts
 * each string member between braces and copies a short command unchanged. It splits a longer one
 * into words, and a word may be cut to its base name, swapped for a placeholder or, for the
 * extended text, passed through a series of replacements. A Command carries what later words need
 * to know of earlier ones and appends to both keys in step.
 */
#include "src/data/DataFilter/ProfileKeyBuilder.h"

#include <algorithm>
#include <array>
#include <span>

#include "src/common/Json.h"

namespace kata {
namespace {

constexpr size_t kNotFound = std::string_view::npos;

constexpr std::string_view kInterpreterPaths[] = {"/bin/bash",     "/bin/sh",        "/bin/csh",
                                                  "/bin/sed",      "/bin/awk",       "/bin/perl",
                                                  "/usr/bin/perl", "/sbin/mingetty", "/bin/date"};
constexpr std::string_view kSearchCommands[] = {"grep"};
constexpr std::string_view kArchiveCommands[] = {"7z", "unrar", "rar"};
constexpr std::string_view kShells[] = {"/bin/bash", "/bin/sh", "bash", "sh"};

constexpr std::string_view kSearchOption = "[SPEC_PARAM]";
constexpr std::string_view kPasswordOption = "-p";
constexpr size_t kLongestPlainWord = 32;
constexpr size_t kLongestExtension = 128;

// A value that a pattern finds. Most words are too short for it or lack its separators, and are
// spared the pattern.
struct Shape {
  const char* pattern;
  size_t length;
  char separator;
  int separators;
  std::string_view placeholder;
};

// The length and separator count must not exceed those of the shortest match, or ReplaceAll would
// pass over words that hold one. Here that is 8 + 3 * 5 + 13 = 36 characters with 3 + 1 = 4
// hyphens.
constexpr Shape kUuid = {"([0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12})", 36, '-', 4,
                         "[UUID]"};
constexpr Shape kDate = {"([12][0-9]{3}-(0[1-9]|1[0-2])-(0[1-9]|[1-2][0-9]|3[0-1]))", 10, '-', 2,
                         "[DATE]"};
constexpr Shape kTime = {"((20|21|22|23|[0-1][0-9]):[0-5][0-9]:[0-5][0-9])", 8, ':', 2, "[TIME]"};

// Keys are stored, so they must not depend on the host's locale.
constexpr auto kIsDigit = [](char c) { return c >= '0' && c <= '9'; };
constexpr auto kIsAlphanumeric = [](char c) {
  return kIsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
};
constexpr auto kIsSeparator = [](char c) { return c == ' ' || c == '\n'; };

bool IsOneOf(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Removes the next word from `*text`; empty at the end.
std::string_view TakeWord(std::string_view* text) {
  // A tab is no separator and stays in the word. From "  ls  -l" this takes "ls" and leaves "
  // -l"; when just separators are left, both iterators reach the end and the word is empty.
  const auto begin = std::find_if_not(text->begin(), text->end(), kIsSeparator);
  const auto end = std::find_if(begin, text->end(), kIsSeparator);
  const std::string_view word(begin, end);
  *text = {end, text->end()};
  return word;
}

// What stands for the whole argument in both keys; empty when nothing does.
std::string_view PlaceholderFor(std::string_view argument, std::string_view previous_word) {
  // Tested first, so that "grep 123" gives "[SPEC]" and not "[NUM]" for its pattern.
  if (IsOneOf(previous_word, kSearchCommands)) {
    return argument.starts_with('-') ? kSearchOption : "[SPEC]";
  }
  // Digits come before blobs, so forty digits give "[NUM]". An empty argument, such as the base
  // name of "/tmp/", passes this test too.
  if (std::all_of(argument.begin(), argument.end(), kIsDigit)) return "[NUM]";
  if (argument.size() > kLongestPlainWord &&
      std::all_of(argument.begin(), argument.end(), kIsAlphanumeric)) {
    return "[ENCODE]";
  }
  return {};
}

void ReplaceAll(const Shape& shape, const CPcreHolder& pattern, std::string* word) {
  if (word->size() < shape.length ||
      std::count(word->begin(), word->end(), shape.separator) < shape.separators) {
    return;
  }
  std::string result;
  size_t done = 0;
  // Each search resumes behind the last match. In "a-2024-01-15.log" the date ends at offset 12,
  // which leaves "a-[DATE]" in the result.
  while (const auto match = pattern.MatchPattern(*word, done)) {
    result.append(*word, done, match->begin - done).append(shape.placeholder);
    done = match->end;
  }
  // The tail behind the last match, ".log" in that example, stays in place. Without a match `done`
  // is 0 and the word is unchanged.
  word->replace(0, done, result);
}

void AppendCounted(std::string_view name, size_t count, std::string* word) {
  word->append("[").append(name).append("(").append(std::to_string(count)).append(")]");
}

}  // namespace

// A command while it is generalised: its words go to the ends of both keys.
class ProfileKeyBuilder::Command {
 public:
  explicit Command(ProfileKeys* keys) : keys_(keys) {}

  void NoteRawWord(std::string_view word) {
    if (word_count_ < first_words_.size()) first_words_[word_count_] = word;
    ++word_count_;
  }

  // Each raw word gives one token.
  void AppendToken(std::string_view plain, std::string_view extended) {
    // NoteRawWord must already have counted this word, or the second token would be joined to the
    // first.
    const std::string_view gap = word_count_ > 1 ? " " : "";
    keys_->plain.append(gap).append(plain);
    keys_->extended.append(gap).append(extended);
  }

  bool RunsArchiver() const {
    const auto& [first, second, third] = first_words_;
    // Matches "7z a -psecret" and "sh -c 7z a -psecret". Places not yet filled are empty and equal
    // no entry of the lists.
    return IsOneOf(first, kArchiveCommands) ||
           (IsOneOf(first, kShells) && second == "-c" && IsOneOf(third, kArchiveCommands));
  }

  std::string_view previous_word() const { return previous_word_; }
  void set_previous_word(std::string_view word) { previous_word_ = word; }

 private:
  ProfileKeys* const keys_;
  std::array<std::string_view, 3> first_words_;
  size_t word_count_ = 0;
  // Refers to the command line or to a placeholder constant, so the parsed chain must outlive the
  // Command.
  std::string_view previous_word_;
};

ProfileKeyBuilder::ProfileKeyBuilder(const ProfileKeySettings* settings)
    : settings_(*settings), uuid_(kUuid.pattern), date_(kDate.pattern), time_(kTime.pattern) {}

ProfileKeys ProfileKeyBuilder::BuildKey(std::string_view cmd_chain, bool extend) const {
  rapidjson::Document chain;
  if (!ParseJson(cmd_chain, &chain) || !chain.IsArray()) return {};

  ProfileKeys keys;
  keys.plain.reserve(cmd_chain.size());
  keys.extended.reserve(cmd_chain.size());
  const auto append_to_both = [&keys](std::string_view text) {
    keys.plain += text;
    keys.extended += text;
  };

  // An empty command still adds "{}" beside others: "" and "ls" give "{}{ls}". When no command has
  // text, the braces are discarded at the end.
  bool has_command = false;
  for (const rapidjson::Value& link : chain.GetArray()) {
    if (!link.IsObject()) continue;
    for (const auto& member : link.GetObject()) {
      if (!member.value.IsString()) continue;
      const std::string_view cmdline = JsonText(member.value);
      has_command |= !cmdline.empty();
      append_to_both("{");
      if (cmdline.size() > settings_.cmdline_limit) {
        GeneraliseCmdline(cmdline, extend, &keys);
      } else {
        append_to_both(cmdline);
      }
      append_to_both("}");
    }
  }
  if (!has_command) return {};
  return keys;
}

void ProfileKeyBuilder::GeneraliseCmdline(std::string_view cmdline, bool extend,
                                          ProfileKeys* keys) const {
  Command command(keys);
  for (std::string_view word; !(word = TakeWord(&cmdline)).empty();) {
    command.NoteRawWord(word);
    // A slash anywhere makes the word a path, even in an option: "--out=/tmp/a" contributes "a".
    const size_t slash = word.rfind('/');
    if (slash == kNotFound) {
      GeneraliseArg(word, extend, &command);
    } else if (IsOneOf(word, kInterpreterPaths)) {
      command.AppendToken(word, word);
    } else {
      // Any other path counts by its base name, and ends the command.
      GeneraliseArg(word.substr(slash + 1), extend, &command);
      // The remaining words reach neither key: "python3 /opt/job.py --id 7" becomes "python3
      // job.py".
      return;
    }
  }
}

void ProfileKeyBuilder::GeneraliseArg(std::string_view argument, bool extend,
                                      Command* command) const {
  // In "grep -r foo bar", "-r" gives "[SPEC_PARAM]" and leaves "grep" as the previous word, so
  // "foo" gives "[SPEC]". That token is then the previous word, and "bar" is an ordinary argument.
  const std::string_view placeholder = PlaceholderFor(argument, command->previous_word());
  const std::string_view plain = placeholder.empty() ? argument : placeholder;
  if (extend && placeholder.empty()) {
    command->AppendToken(plain, ExtendArg(argument, *command));
  } else {
    command->AppendToken(plain, plain);
  }
  // The options of a search command stand between it and its pattern.
  if (plain != kSearchOption) command->set_previous_word(plain);
}

std::string ProfileKeyBuilder::ExtendArg(std::string_view argument, const Command& command) const {
  if (argument.starts_with(kPasswordOption) && argument != kPasswordOption &&
      command.RunsArchiver()) {
    return "[ZIP_PASSWD]";
  }
  std::string word(argument);
  // Runs of digits must come last, since replacing them would break up the other patterns:
  // "2024-01-15" would become "[NUM(4)]-01-15". In this order "log-2024-01-15.backup01" becomes
  // "log-[DATE].backup01" and then "log-[DATE].[EXTENSION(8)]".
  if (settings_.uuid_enable) ReplaceUuid(&word);
  if (settings_.date_enable) {
    ReplaceDate(&word);
    ReplaceTime(&word);
  }
  if (settings_.postfix_enable) ReplaceExtension(&word);
  if (settings_.num_normal_enable) ReplaceNumRuns(&word);
  return word;
}

void ProfileKeyBuilder::ReplaceUuid(std::string* word) const { ReplaceAll(kUuid, uuid_, word); }

void ProfileKeyBuilder::ReplaceDate(std::string* word) const { ReplaceAll(kDate, date_, word); }

void ProfileKeyBuilder::ReplaceTime(std::string* word) const { ReplaceAll(kTime, time_, word); }

void ProfileKeyBuilder::ReplaceExtension(std::string* word) const {
  const auto dot = std::find_if_not(word->rbegin(), word->rend(), kIsAlphanumeric);
  const size_t length = dot - word->rbegin();
  // This is 0 when the whole word is alphanumeric. `dot` is then the end and must not be read, so
  // the size has to be tested before `*dot`.
  const size_t stem_and_dot = word->size() - length;
  // A dot in the first place marks a hidden file.
  if (stem_and_dot <= 1 || *dot != '.') return;
  if (length == 0 || length < settings_.postfix_limit || length > kLongestExtension) return;
  word->resize(stem_and_dot);
  AppendCounted("EXTENSION", length, word);
}

void ProfileKeyBuilder::ReplaceNumRuns(std::string* word) const {
  std::string result;
  // `done` is where the uncopied text starts, `run` where the scan stands. A short run moves `run`
  // alone and is copied later: with a limit of 4, "a12-34567x" gives "a12-[NUM(5)]", and the tail
  // "x" stays.
  auto done = word->begin();
  for (auto run = done; (run = std::find_if(run, word->end(), kIsDigit)) != word->end();) {
    const auto run_end = std::find_if_not(run, word->end(), kIsDigit);
    const size_t length = run_end - run;
    if (length >= settings_.num_normal_limit) {
      AppendCounted("NUM", length, &result.append(done, run));
      done = run_end;
    }
    run = run_end;
  }
  word->replace(word->begin(), done, result);
}

}  // namespace kata
