#pragma once

#include <string>
#include <vector>

#include "src/common/ICRIClient.h"

// The server's collect rules, which mark pods by their labels and annotations. There is one store
// for the process; any thread.

// One check of one rule.
struct CheckRule {
  bool is_objid = false;  // the sign value becomes the pod's object id
  std::string product;
  std::string check_key;   // the whole test, as pushed
  std::string key;         // the label or annotation to look up
  std::string value;       // what it must hold; empty accepts anything
  std::string sign_key;    // the label or annotation that identifies the pod
  std::string sign_value;  // filled in the copy that is made for a matched pod

  bool operator==(const CheckRule&) const = default;
};

// Replaces the whole store, and answers the rules that it held.
std::vector<CheckRule> SetCollectRules(std::vector<CheckRule> rules);

// The rules that a pod matches, in the store's order. A label hides an annotation of the same name.
std::vector<CheckRule> MatchRules(const ICRIClient::TextMap& labels,
                                  const ICRIClient::TextMap& annotations);

// The matched rules as a JSON array; empty when there are none.
std::string BuildCheckKeyJson(const std::vector<CheckRule>& matched);
