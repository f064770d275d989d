#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/RefCounted.h"

// Questions to a guest's audit agent, and its answers. Each record has one owner at a time.

// The results that a request can end with, besides the reply's ttRPC status (1 to 16).
enum RequestResult {
  kRequestAnswered = 0,  // the only one that comes with a response
  kRequestPodStopped = -1,
  kRequestNotConnected = -2,
  kRequestUnknownType = -3,
  kRequestPodNotFound = -19,
  kRequestNoRegistry = -101,
  kRequestNoReply = -1899,  // not sent, or its connection ended first
};

struct ResponseBase {
  explicit ResponseBase(int32_t result) : result(result) {}
  virtual ~ResponseBase() = default;

  int32_t result;  // the agent's own return code
};

struct RequestBase {
  enum class Type { kGetProcessInfo = 0, kGetFileContent = 1 };
  // Runs on the event loop, so it passes long work on.
  using Callback = void (*)(int result, std::unique_ptr<RequestBase> request,
                            std::unique_ptr<ResponseBase> response);

  RequestBase(Type type, Callback callback) : type(type), callback(callback) {}
  virtual ~RequestBase() = default;

  const Type type;
  vrn::scoped_refptr<vrn::RefCounted> context;  // the requester's; nobody else looks at it
  const Callback callback;
};

// Hands a request back to its requester. Whoever cannot pass a request on ends it so.
inline void CompleteRequest(std::unique_ptr<RequestBase> request, int result,
                            std::unique_ptr<ResponseBase> response = nullptr) {
  const RequestBase::Callback callback = request->callback;
  callback(result, std::move(request), std::move(response));
}

// The hashes of a file in a container.
struct GetProcessInfoRequest : RequestBase {
  explicit GetProcessInfoRequest(Callback callback)
      : RequestBase(Type::kGetProcessInfo, callback) {}

  std::string obj_id;
  std::string container_id;
  int32_t pid = 0;
  std::string file_path;
};

struct GetProcessInfoResponse : ResponseBase {
  using ResponseBase::ResponseBase;

  std::string md5;
  std::string sha256;
};

// A range of a file in a container.
struct GetFileContentRequest : RequestBase {
  explicit GetFileContentRequest(Callback callback)
      : RequestBase(Type::kGetFileContent, callback) {}

  std::string obj_id;
  std::string pod_id;  // the requester's note; not sent
  std::string container_id;
  std::string path;
  uint64_t offset = 0;  // the low 32 bits of these two are sent
  uint64_t size = 0;
};

struct GetFileContentResponse : ResponseBase {
  using ResponseBase::ResponseBase;

  uint64_t offset = 0;
  std::string data;
};
