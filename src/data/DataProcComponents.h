#pragma once

#include "src/data/Stepping.h"

// The life of the event pipeline's process-wide parts. One thread at a time calls these.

// Creates the parts that are missing, starts the two threads and loads the filter's rules. True
// when the pipeline runs. A failure undoes nothing, and a later call goes on from there. On the
// event loop, before any pod delivers samples.
bool InitDataProcComponents(Stepping stepping = Stepping::kOwnThread);

// The two steps of unloading. Both are safe however far the pipeline got, and more than once.

// Ends the two threads and waits for them, which can take a second or so. Samples that still arrive
// are harmless, but are not reported.
void StopDataProcThreads();
// Frees every part with all that it holds. Only after the thread pool and the event loop have
// stopped, and the host's notifications with them. A DataConsumer or a ProcRef may be destroyed
// later.
void ReleaseDataProcComponents();
