#pragma once

#include <rapidjson/fwd.h>

#include <map>
#include <string>

#include "host/api/MsgTransmit.h"

// Receives the server's changes to the collect rules, keeps the rules, and after every push hands
// all their checks to the link's rule store. Pushes come on host threads, one at a time.
class CPodCollectRuleMsgHandler final : public IProtocolHandler {
 public:
  void Register();
  // When it returns, no delivery is running.
  void Unregister();

  void handler(const std::string& body) override;

 private:
  struct RuleRecord {
    std::string rule_id;
    std::string rule_agg_id;
    std::string rule_data;  // a JSON array of checks
    std::string operation;
    std::string rule_md5;
  };

  void ApplyOperation(const rapidjson::Value& element);
  void PublishChecks() const;
  // Lets the server's operators see from the log which rules the node has.
  std::string Digest() const;

  std::map<std::string, RuleRecord> rules_;  // by rule id
};
