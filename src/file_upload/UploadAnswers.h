#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/file_upload/UploadTask.h"

// The messages that answer a file request: "T_MSG_FILE_GET_RSP" for an HTTP upload that failed, and
// "T_MSG_FILE_CONTENT" for all of a chunked one. Any thread may send them.

struct HttpFailure {
  // The reply's "ret_code".
  enum class Code {
    kQueueFull = 1,
    kNoFile = 2,
    kBadSize = 3,
    kHashChanged = 4,
    kNoAuthorization = 5,
    kPostFailed = 6,
    kReadFailed = 13,
  };

  Code code;
  const char* text;
  std::string response;  // follows the text
};

struct ContentFailure {
  const char* text;
  uint32_t total_count = 0;  // 0 until the file has been split
};

struct ContentChunk {
  std::string_view result;
  std::string_view content;  // before encoding
  bool is_start = false;
  bool is_end = false;
  uint32_t index = 0;  // from 1
  uint32_t total_count = 0;
};

void SendGetResponse(const UploadTask& task, const HttpFailure& failure);
// True when the channel took the message.
bool SendContentChunk(const UploadTask& task, const ContentChunk& chunk);
void SendContentError(const UploadTask& task, const ContentFailure& failure);

// Answers a task that the queue did not take, in the task's own mode.
void SendRefusal(const UploadTask& task);
