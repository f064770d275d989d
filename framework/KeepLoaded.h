#pragma once

#include <dlfcn.h>

namespace vrn {

// Makes the shared library that holds `function`, and those it needs, stay when ours is unloaded.
// For libraries that set up process-wide state and never take it down: each unloading would leak
// that state, or leave it pointing at code that is gone. Only on a thread of the host: it takes
// the dynamic loader's lock.
template <class Function>
bool KeepLibraryLoaded(Function* function) {
  Dl_info library = {};
  if (dladdr(reinterpret_cast<void*>(function), &library) == 0) return false;
  void* const handle = dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  return handle && dlclose(handle) == 0;
}

}  // namespace vrn
