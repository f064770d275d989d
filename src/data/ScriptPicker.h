#pragma once

#include <string>

#include "host/api/ProcInfo.h"

// Finds the script that an interpreter runs, by the process's command line. True with its absolute
// path, which is not normalised; false leaves `*path` alone. The caller holds the table's lock.
bool PickScriptFile(const CProcInfo& process, std::string* path);
