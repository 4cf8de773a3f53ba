#pragma once
// The API session token rule, shared by the token store and the remembered
// game account: 16 to 128 characters from A-Z, a-z, 0-9, "_" and "-".
#include <algorithm>
#include <string_view>

namespace orvane {

inline bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// True at the first character outside the token alphabet (an empty token has none).
inline bool has_invalid_token_char(std::string_view token) {
  return !std::all_of(token.begin(), token.end(), is_token_char);
}

inline bool is_valid_api_token(std::string_view token) {
  return token.size() >= 16 && token.size() <= 128 && !has_invalid_token_char(token);
}

}  // namespace orvane
