#pragma once

#include <string>

#include "src/file_cache/HashMaker.h"

// Queues the info message of the file's type for the server, and logs it. One that the sender
// refuses is not tried again. It may ask the container runtime, so not on the event loop.
void ReportHashResult(const std::string& obj_id, const HashContext& file, const std::string& hash);
