#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The server's upload service, on a loopback port of its own, for as long as the object lives. It
// shares no code with the module or the stand-in host. Any thread.
class UploadServer {
 public:
  struct Upload {
    std::string query;                          // as it was sent
    std::map<std::string, std::string> params;  // decoded
    std::map<std::string, std::string> headers;
    std::string content;    // of the form field "file"
    bool verified = false;  // signed with the server's credentials
  };

  // It answers a verified upload with 200, and any other with 403 and "denied: " and the key id.
  UploadServer(std::string ak, std::string sk);
  ~UploadServer();

  // The value for the switch "upload_endpoint".
  std::string endpoint() const;
  // What has arrived, oldest first. An upload is listed before it is answered.
  std::vector<Upload> Uploads() const;
  // The answer to every upload from now on. A redirection leads back here.
  void AnswerWith(int status, std::string text);
  // How long it holds each answer from now on.
  void DelayAnswers(std::chrono::milliseconds delay);

 private:
  class Impl;
  const std::unique_ptr<Impl> impl_;
};

// For the two ends of a request, by OpenSSL alone.
std::string Sha256Text(std::string_view data);
std::string DecodeBase64(std::string_view text);
