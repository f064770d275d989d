#pragma once

#include <string>

#include "src/data/DataFilter/ProcChainRuleSet.h"

namespace kata {

// Applies the text of a rule file (rules/procchain.xml shows its form) to sets that have their
// rules, element by element. What the text does not mention stays as it is.
//
// A text that is not such a document changes nothing. A faulty STATIC_WHITELIST is not applied and
// ends the reading, with all that came before it in force. Both are logged, and answer false.
bool ApplyRuleXml(const std::string& text, PerKind<ProcChainRuleSet>* sets);

}  // namespace kata
