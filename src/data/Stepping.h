#pragma once

// Who runs the steps of a pipeline component that has a thread.
enum class Stepping {
  kOwnThread,
  kByCaller,  // no thread is started; whoever sets the clock calls RunOnce
};
