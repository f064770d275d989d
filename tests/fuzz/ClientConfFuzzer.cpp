// The server's configuration for one pod, pushed while that pod is busy.

#include "src/common/Json.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/fuzz/FuzzNode.h"
#include "tests/support/ServerMessages.h"

void FuzzOne(std::string_view input) {
  rapidjson::Document push;
  if (!ParseJson(input, &push)) push.SetNull();
  // The server may well change the neighbour's events.
  if (FindJsonString(push, "obj_id") == Scenario::kNeighbourId) return;
  Play({.push = std::string(input)});
}
