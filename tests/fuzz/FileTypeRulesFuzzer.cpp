// The script and the web rule file. The input is a rule text, which both detectors try, and a
// file's path and content for them to judge.

#include "src/file_type/ScriptFileDetector.h"
#include "src/file_type/WebFileDetector.h"
#include "tests/fuzz/FuzzHost.h"

using Verdict = FileTypeDetector::Verdict;

void FuzzOne(std::string_view input) {
  const auto [rules, path, content] = SplitInput<3>(input);
  const auto size = static_cast<uint32_t>(content.size());
  const vrn::scoped_refptr<FileTypeDetector> detectors[] = {vrn::MakeRef<ScriptFileDetector>(),
                                                            vrn::MakeRef<WebFileDetector>()};
  for (const auto& detector : detectors) {
    if (!detector->Init(rules)) continue;
    const Verdict by_name = detector->MatchName(path, size);
    const Verdict by_content = detector->MatchContent(path, size, content);

    // The workers of all pods share a detector.
    detector->MatchName("/srv/other.php", size);
    detector->MatchContent("/srv/other.php", size, path);
    Require(detector->MatchName(path, size) == by_name &&
                detector->MatchContent(path, size, content) == by_content,
            "one file's verdict does not depend on another file");
    if (detector->GetType() == FileType::kWeb) {
      Require(by_name != Verdict::kMatch, "a name alone makes no web file");
    }
  }
}
