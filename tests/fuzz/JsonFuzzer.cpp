// The one way in and the one way out for JSON, which most other doors share.

#include "src/common/Json.h"
#include "src/common/JsonWriter.h"
#include "tests/fuzz/FuzzHost.h"

void FuzzOne(std::string_view input) {
  const rapidjson::Document as_string = RequireJson(JsonWriter().Value(input).Text());
  const std::string_view mended = JsonText(as_string);
  Require(mended == input || mended.find("\uFFFD") != std::string_view::npos,
          "a text is changed only where it is not UTF-8");

  rapidjson::Document document;
  std::string text;
  if (ParseJson(input, &document) && JsonValueToString(document, &text)) RequireJson(text);
}
