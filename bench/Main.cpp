// brenlo-bench: measures the built module and prints a table. A missed target is a line in the
// table, not a failure; the exit status says only whether every measurement could be taken.

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "bench/Rows.h"

namespace bench {
namespace {

struct Measurement {
  const char* name;
  Rows (*take)(const Plan&);
  // It mostly waits, and reads only its own node's CPU time, so it runs beside those after it.
  bool in_background = false;
};

constexpr Measurement kMeasurements[] = {
    {"intake", MeasureIntake},
    {"flood", MeasureFlood},
    {"idle", MeasureIdleNode, /*in_background=*/true},
    {"nothing-lost", MeasureNothingLost},
    {"memory", MeasureMemory},
    {"filter", MeasureFilter},
};

Rows Measure(const std::vector<std::string>& names, const Plan& plan) {
  std::vector<std::future<Rows>> results;
  for (const Measurement& measurement : kMeasurements) {
    if (std::find(names.begin(), names.end(), measurement.name) == names.end()) continue;
    std::fprintf(stderr, "measuring: %s\n", measurement.name);
    results.push_back(std::async(std::launch::async, measurement.take, plan));
    if (!measurement.in_background) results.back().wait();
  }

  Rows rows;
  for (std::future<Rows>& result : results) {
    for (Row& row : result.get()) rows.push_back(std::move(row));
  }
  return rows;
}

void Print(const Rows& rows, bool with_verdicts) {
  std::puts("| row | target | measured | met |\n|---|---|---|---|");
  for (const Row& row : rows) {
    const char* verdict = row.met == true ? "yes" : "NO";
    std::printf("| %s | %s | %s | %s |\n", row.name.c_str(), row.target.c_str(),
                row.measured.c_str(), with_verdicts && row.met ? verdict : "");
  }
}

int Run(int argc, char** argv) {
  std::vector<std::string> all_names;
  for (const Measurement& measurement : kMeasurements) all_names.emplace_back(measurement.name);
  std::vector<std::string> names;
  bool brief = false;

  CLI::App app("Measures the built module");
  app.add_flag("--brief", brief, "Only show that everything runs; the figures mean nothing");
  app.add_option("measurements", names, "Take only these")->check(CLI::IsMember(all_names));
  CLI11_PARSE(app, argc, argv);

  Print(Measure(names.empty() ? all_names : names, brief ? kBriefPlan : Plan()), !brief);
  // The nodes check what they read, and their host program's exit, with GoogleTest's macros.
  return testing::Test::HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  try {
    return bench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brenlo-bench: %s\n", error.what());
    return EXIT_FAILURE;
  }
}
