#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// How much of everything a run does.
struct Plan {
  int rounds = 3;
  // Longer than the five seconds between two trims of the backlog, so that a round pays for one.
  Seconds round_time{6};
  Seconds flood_time{60};
  Seconds steady_time{40};
  // Longer than the minute between two heartbeats.
  Seconds idle_time{61};
  Seconds filter_round_time{0.3};
  int busy_pods = 64;
  int all_pods = 256;
  int processes = 20'000;
};

// Enough to show that every row runs; its figures mean nothing.
inline constexpr Plan kBriefPlan = {.rounds = 1,
                                    .round_time = Seconds(0.3),
                                    .flood_time = Seconds(0.6),
                                    .steady_time = Seconds(1),
                                    .idle_time = Seconds(1),
                                    .filter_round_time = Seconds(0.01),
                                    .busy_pods = 4,
                                    .all_pods = 4,
                                    .processes = 200};

// One line of the table.
struct Row {
  std::string name;
  std::string target;
  std::string measured;
  std::optional<bool> met;  // none for a figure without a target
};
using Rows = std::vector<Row>;

// Each throws when it cannot take its measurement. All but the last start nodes of their own.
Rows MeasureIntake(const Plan& plan);
Rows MeasureFlood(const Plan& plan);
Rows MeasureNothingLost(const Plan& plan);
Rows MeasureIdleNode(const Plan& plan);
Rows MeasureMemory(const Plan& plan);
Rows MeasureFilter(const Plan& plan);

// `values` is not empty.
inline double Percentile(std::vector<double> values, size_t percent) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() * percent / 100, values.size() - 1)];
}

inline double Median(std::vector<double> values) { return Percentile(std::move(values), 50); }

}  // namespace bench
