#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "src/common/GuestRequest.h"

// Makes guest requests, and keeps what they are completed with, in the order of completion.
class Completions final : public vrn::RefCounted {
 public:
  template <class Request>
  std::unique_ptr<Request> New(auto... leading_arguments) {
    auto request = std::make_unique<Request>(leading_arguments..., &Record);
    request->context = this;
    return request;
  }
  std::unique_ptr<RequestBase> NewHashRequest(const std::string& path = "/bin/sh") {
    auto request = New<GetProcessInfoRequest>();
    request->file_path = path;
    return request;
  }

  template <class Response>
  const Response& ResponseAt(size_t index) const {
    return dynamic_cast<const Response&>(*responses.at(index));
  }

  std::vector<int> results;
  std::vector<std::unique_ptr<ResponseBase>> responses;
  std::function<void()> on_completion;

 private:
  static void Record(int result, std::unique_ptr<RequestBase> request,
                     std::unique_ptr<ResponseBase> response) {
    auto& self = static_cast<Completions&>(*request->context);
    self.results.push_back(result);
    self.responses.push_back(std::move(response));
    if (self.on_completion) self.on_completion();
  }
};
