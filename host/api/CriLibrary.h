#pragma once

#include <cstdint>
#include <map>
#include <string>

// The client object of the agent's libcri.so. The library owns it and fixes the positions of its
// operations. Queries wait for their answer and may run on several threads at once.
class CRIObject {
 public:
  using TextMap = std::map<std::string, std::string>;

  virtual void Reserved0() {}
  virtual bool SetEndpoint(const std::string& endpoint, int32_t* error_code,
                           std::string* error_text, int timeout) = 0;
  virtual bool ContainerStatus(const std::string& container_id, TextMap* status, int timeout) = 0;
  virtual void Reserved3() {}
  virtual bool InspectLabel(const std::string& id, TextMap* info, TextMap* labels, int timeout) = 0;
  virtual void Reserved5() {}
  virtual void Reserved6() {}
  virtual void Reserved7() {}
  virtual bool PodStatus(const std::string& pod_id, TextMap* info, TextMap* labels,
                         TextMap* annotations, int timeout) = 0;

 protected:
  ~CRIObject() = default;
};

// The type of the library's export "GetModuleBase".
using GetCRIObjectFunc = CRIObject* (*)();
