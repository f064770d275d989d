#pragma once

// What the agent sees of a plug-in. It calls these and the two exports from one thread at a time,
// and never deletes the object: that is RemoveModule's job.
class IModuleBase {
 public:
  // Each answers 1 for success and 0 for failure.
  virtual int Init() = 0;
  virtual int Start() = 0;
  virtual int Stop() = 0;

 protected:
  ~IModuleBase() = default;
};

// The types of a plug-in's exports "GetModuleBase" and "RemoveModule".
using GetModuleBaseFunc = IModuleBase* (*)();
using RemoveModuleFunc = void (*)();
