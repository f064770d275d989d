#include "src/common/LoaderGate.h"

namespace {

vrn::CMutexUtil g_lock;
bool g_open = true;  // guarded by g_lock

void SetOpen(bool open) {
  vrn::CMutexLockUtil hold(g_lock);
  g_open = open;
}

}  // namespace

void OpenLoaderGate() { SetOpen(true); }

void CloseLoaderGate() { SetOpen(false); }

LoaderPermit::LoaderPermit() : hold_(g_lock), granted_(g_open) {}
