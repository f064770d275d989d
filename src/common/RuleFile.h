#pragma once

#include <string>

// Reads a sealed rule file and has the host decipher it. On failure `*plain` is left alone.
bool ReadRuleFile(const std::string& path, std::string* plain);
