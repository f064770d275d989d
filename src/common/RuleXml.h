#pragma once

#include <tinyxml2.h>

#include <optional>
#include <string_view>
#include <vector>

// The child elements of that name, or all of them, in file order.
std::vector<const tinyxml2::XMLElement*> ChildElements(const tinyxml2::XMLElement& parent,
                                                       const char* name = nullptr);

// The text of the first child element of that name; nothing without the element or without text.
std::optional<std::string_view> ChildText(const tinyxml2::XMLElement& parent, const char* name);
