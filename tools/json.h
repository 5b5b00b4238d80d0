// The tools' JSON writer: text as a JSON string, always valid UTF-8 JSON
// whatever bytes it is given.
#ifndef KESTREL_TOOLS_JSON_H
#define KESTREL_TOOLS_JSON_H

#include <string>

namespace tools {

// Quotes and backslashes escaped, control characters as \u00XX, UTF-8 kept
// as it is. Names may hold any byte but '/' and NUL; a byte that begins no
// well-formed UTF-8 sequence comes out as U+FFFD.
std::string json_string(const std::string& text);

}  // namespace tools

#endif
