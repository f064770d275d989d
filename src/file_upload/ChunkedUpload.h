#pragma once

#include <cstdint>
#include <optional>

#include "src/common/IPodService.h"
#include "src/file_upload/UploadSettings.h"
#include "src/file_upload/UploadTask.h"

// Sends the task's file through the message channel, at most ten chunks a second. Gives the file's
// size, or nothing after a failure, which it has answered. `service` may be empty. It sleeps, so it
// belongs to the upload thread.
std::optional<uint64_t> UploadByMessage(const UploadTask& task,
                                        vrn::scoped_refptr<IPodService> service,
                                        const UploadSettings& settings);
