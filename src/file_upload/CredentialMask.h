#pragma once

#include <string>
#include <string_view>

// Text from the server, made fit for a log line.

// The message without the values of its members "ak" and "sk", those in the JSON text under "data"
// included. Of a message or a "data" text that is no JSON object, only the length is left.
std::string MaskCredentials(std::string_view message);

// Free text without any occurrence of `credential`.
std::string MaskOccurrences(std::string_view text, std::string_view credential);
