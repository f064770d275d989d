#pragma once

#include "src/common/PodConfig.h"

// The node's configuration as of the host's latest notification; empty before the first. Any
// thread.
vrn::scoped_refptr<PodConfig> GetCurrentConfig();
// The same, but all defaults in place of none.
vrn::scoped_refptr<PodConfig> GetCurrentConfigOrDefaults();
void SetCurrentConfig(vrn::scoped_refptr<PodConfig> config);
