#pragma once

#include <string>
#include <string_view>

#include "host/api/MsgTransmit.h"

class FileUpload;

// The receivers of the server's two upload messages. Both are members of the FileUpload that they
// point to, and are called on host threads.

// Queues a request for a file. A malformed one is dropped unanswered.
class FileGetHandler final : public IProtocolHandler {
 public:
  static constexpr std::string_view kType = "T_MSG_FILE_GET_WITH_OBJ_ID";

  explicit FileGetHandler(FileUpload* upload) : upload_(upload) {}
  void handler(const std::string& body) override;

 private:
  FileUpload* const upload_;
};

// Stores the credentials for HTTP uploads, also while uploads are disabled.
class UploadSecurityHandler final : public IProtocolHandler {
 public:
  static constexpr std::string_view kType = "T_MSG_PUSH_FILE_CONF_WITH_OBJ_ID";

  explicit UploadSecurityHandler(FileUpload* upload) : upload_(upload) {}
  void handler(const std::string& body) override;

 private:
  FileUpload* const upload_;
};
