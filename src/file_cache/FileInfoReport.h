#pragma once

#include <string>

#include "src/file_cache/HashMaker.h"

// Queues the info message of the file's type for the server, and logs it. Answers whether the
// sender took it. It may ask the container runtime, so not on the event loop.
bool ReportHashResult(const std::string& obj_id, const HashContext& file, const std::string& hash);
