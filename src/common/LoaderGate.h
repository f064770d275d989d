#pragma once

#include "host/api/Locks.h"

// dlclose holds the dynamic loader's lock while the library waits for its threads, so a thread that
// then loads or resolves anything would hang the host for ever. Our threads do so only with a
// permit of this gate, which is closed from the removal of a module to the creation of the next.
// Any thread.

void OpenLoaderGate();
// Waits for a load that is under way.
void CloseLoaderGate();

// True when the gate is open; it then stays so for as long as the permit lives.
class LoaderPermit {
 public:
  LoaderPermit();
  explicit operator bool() const { return granted_; }

 private:
  const vrn::CMutexLockUtil hold_;
  const bool granted_;
};
