#pragma once

#include <cstdint>
#include <optional>

#include "src/common/IPodService.h"
#include "src/file_upload/UploadSettings.h"
#include "src/file_upload/UploadTask.h"

// Copies the task's file out of the guest and posts it, signed with the task's credentials, to the
// host switch `upload_endpoint`. Gives the file's size, or nothing after a failure, which it has
// answered. `service` may be empty. It blocks, so it belongs to the upload thread.
std::optional<uint64_t> UploadByHttp(const UploadTask& task,
                                     vrn::scoped_refptr<IPodService> service,
                                     const UploadSettings& settings);
