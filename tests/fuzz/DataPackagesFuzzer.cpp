// A guest's data channel, through to the event messages. The input is up to three bursts of bytes.

#include "tests/fuzz/FuzzHost.h"
#include "tests/fuzz/FuzzNode.h"

void FuzzOne(std::string_view input) {
  const auto bursts = SplitInput<3>(input);
  Scenario scenario;
  scenario.subject.bursts.assign(bursts.begin(), bursts.end());
  Play(scenario);
}
