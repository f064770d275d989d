/*
 * Finds the script that an interpreter process was started with. The executable's name selects an
 * entry of the table, whose matcher searches the command line for a word with the fitting suffix.
 * PickScriptFile then makes the word absolute with the working directory, if it is not so already.
 */
#include "src/data/ScriptPicker.h"

#include <string_view>

#include "host/api/SunDay.h"

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
// The longest interpreter name, and a version of three characters.
constexpr size_t kMaxNameLength = 18;

class Interpreter {
 public:
  enum Match { kExact, kPrefix };

  Interpreter(Match match, std::string_view name, std::string_view suffix, std::string_view alias)
      : match_(match), name_(name), matcher_(name, suffix, alias, true) {}

  // A prefix lets versioned names through, such as "python3.9" for "python".
  bool IsCalled(std::string_view exe_name) const {
    return match_ == kExact ? exe_name == name_ : exe_name.starts_with(name_);
  }

  // The word of the command line that ends in the script suffix, or the empty text.
  std::string_view FindScript(std::string_view cmdline) const {
    size_t start = 0;
    size_t end = 0;
    if (!matcher_.Match(cmdline, &start, &end) || end > cmdline.size()) return {};
    // The suffix has to end its word: in "python a.pyc" a match of ".py" is followed by "c" and is
    // refused.
    if (end < cmdline.size() && kWhiteSpace.find(cmdline[end]) == std::string_view::npos) return {};
    // With no white space before the match, npos plus one wraps to 0, the start of the line.
    const size_t word_start = cmdline.substr(0, start).find_last_of(kWhiteSpace) + 1;
    return cmdline.substr(word_start, end - word_start);
  }

 private:
  const Match match_;
  const std::string_view name_;
  const CSunDay matcher_;
};

const Interpreter g_script_interpreter_table[] = {
    {Interpreter::kExact, "bash", ".sh", "sh"},
    {Interpreter::kExact, "sh", ".sh", "sh"},
    {Interpreter::kExact, "dash", ".sh", "sh"},
    {Interpreter::kExact, "perl", ".pl", ""},
    {Interpreter::kExact, "exec", ".py", ""},
    {Interpreter::kPrefix, "platform-python", ".py", ""},
    {Interpreter::kPrefix, "python", ".py", ""},
};

std::string_view FindScript(const CProcInfo& process) {
  // Keeps long names that merely begin like an interpreter, such as "python-config-helper", from
  // matching a prefix.
  if (process.exe_name.size() > kMaxNameLength) return {};
  for (const Interpreter& interpreter : g_script_interpreter_table) {
    if (interpreter.IsCalled(process.exe_name)) return interpreter.FindScript(process.cmdline);
  }
  return {};
}

}  // namespace

bool PickScriptFile(const CProcInfo& process, std::string* path) {
  const std::string_view script = FindScript(process);
  if (script.empty()) return false;
  if (script.starts_with('/')) {
    *path = script;
    return true;
  }

  if (!process.ext_info) return false;
  const std::string& cwd = process.ext_info->cwd;
  // A relative directory cannot give an absolute path. An empty one passes and puts the script
  // directly under "/"; "/srv" and "run.sh" give "/srv/run.sh".
  if (!cwd.empty() && !cwd.starts_with('/')) return false;
  path->assign(cwd).append("/").append(script);
  return true;
}
