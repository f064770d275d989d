#include "src/common/RuleXml.h"

using tinyxml2::XMLElement;

std::vector<const XMLElement*> ChildElements(const XMLElement& parent, const char* name) {
  std::vector<const XMLElement*> children;
  for (const XMLElement* child = parent.FirstChildElement(name); child;
       child = child->NextSiblingElement(name)) {
    children.push_back(child);
  }
  return children;
}

std::optional<std::string_view> ChildText(const XMLElement& parent, const char* name) {
  const XMLElement* child = parent.FirstChildElement(name);
  const char* text = child ? child->GetText() : nullptr;
  if (!text) return std::nullopt;
  return text;
}
