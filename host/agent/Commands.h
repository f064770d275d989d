#pragma once

#include <string>
#include <vector>

#include "host/api/Log.h"

// What brenlo-host can do. Each command answers whether it succeeded, and has said why not.
namespace standin {

struct RunOptions {
  std::string app_dir;
  std::string config_file;
  std::string module;  // empty: the libbrenlo.so beside this program
  int log_level = static_cast<int>(vrn::VrnLogLevel::kInfo);
};

// Returns after SIGINT or SIGTERM, with the module unloaded. Call it before any thread is started.
bool Run(const RunOptions& options);

bool Seal(const std::string& app_dir, const std::vector<std::string>& files);

}  // namespace standin
