#pragma once
// How a parameterised case describes its text in the test's name: letters,
// digits and a few marks as they are, every other byte as %XX, a long text
// cut short.
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace orvane::test {

inline std::string printable(std::string_view text, std::size_t limit = 32) {
  if (text.empty()) return "(empty)";
  std::string out;
  for (unsigned char c : text.substr(0, limit)) {
    if (std::isalnum(c) || std::string_view(".:-_+").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  if (text.size() > limit) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace orvane::test
