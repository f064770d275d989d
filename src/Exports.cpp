#include "src/Exports.h"

#include "framework/EventEngine.h"
#include "framework/ThreadPool.h"
#include "src/ModuleBrenloImpl.h"
#include "src/data/DataProcComponents.h"

namespace {

std::unique_ptr<ModuleBrenloImpl> g_module;

// Ends every thread of the library, each before those that it hands work to. The host may unload
// without removing the module first, or end the process with it.
struct UnloadGuard {
  ~UnloadGuard() {
    RemoveModule();
    StopDataProcThreads();
    GetThreadPool()->Stop();
    GetEventEngine()->Stop();
    ReleaseDataProcComponents();
  }
};

}  // namespace

IModuleBase* GetModuleBase() {
  // Constructed after the library's other statics, so destroyed before any of them.
  static const UnloadGuard guard;
  if (!g_module) g_module = std::make_unique<ModuleBrenloImpl>();
  return g_module.get();
}

void RemoveModule() {
  if (!g_module) return;
  g_module.reset();
  // dlclose joins what is left while it holds the dynamic loader's lock, and a thread that needs
  // that lock then would never end. The next module starts these two again.
  StopDataProcThreads();
}
