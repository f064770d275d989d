#pragma once

#include "host/api/ModuleBase.h"

// All that libbrenlo.so exports. The host calls them from one thread at a time.
extern "C" {

// Creates the module object when there is none.
[[gnu::visibility("default")]] IModuleBase* GetModuleBase();

// Ends and deletes the module object, if there is one. The library's threads run on, for the next
// module, until the library is unloaded or the process ends.
[[gnu::visibility("default")]] void RemoveModule();
}
