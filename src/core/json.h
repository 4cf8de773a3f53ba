#pragma once
// The one strict JSON reader and the writers every file and command uses.
//
// Reading is stricter than nlohmann's own parser: a key that occurs twice in
// one object, nesting deeper than 128 levels, a NUL byte anywhere or any text
// after the value makes the whole input invalid. Typed readers report in the form the page knows:
// "invalid type: string \"x\", expected a boolean", "missing field `k`".
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace orvane {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kJsonMaxDepth = 128;

Result<Json> parse_json_strict(std::string_view text);

// Compact form: {"a":1,"b":[1,2]}; keys in insertion order.
std::string to_compact(const Json& value);
// Two-space indented form with "key": value, as the state files are written.
std::string to_pretty(const Json& value);

// What a value is, in error messages: `string "x"`, "integer `5`", "boolean `true`", "null", ...
std::string describe_json(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);

// Typed reads of one value. Integers must be whole JSON numbers inside the
// type's range ("invalid value: integer `-1`, expected u32").
template <class T>
Result<T> json_as(const Json& value);

template <> Result<bool> json_as<bool>(const Json& value);
template <> Result<std::string> json_as<std::string>(const Json& value);
template <> Result<std::uint64_t> json_as<std::uint64_t>(const Json& value);
template <> Result<std::uint32_t> json_as<std::uint32_t>(const Json& value);
template <> Result<std::uint16_t> json_as<std::uint16_t>(const Json& value);
template <> Result<std::uint8_t> json_as<std::uint8_t>(const Json& value);
template <> Result<std::int64_t> json_as<std::int64_t>(const Json& value);
template <> Result<std::int32_t> json_as<std::int32_t>(const Json& value);
template <> Result<double> json_as<double>(const Json& value);

// A record: a JSON object read by field name, or a JSON array holding the
// values in field order (at most one value per field; missing trailing fields
// count as missing keys).
class Record {
 public:
  static Result<Record> open(const Json& value, std::string_view record_name,
                             std::initializer_list<std::string_view> fields);
  // As open, but an array must hold exactly one value per field ("invalid length").
  static Result<Record> open_exact(const Json& value, std::string_view record_name,
                                   std::initializer_list<std::string_view> fields);

  // The field's value, or null when the key is absent.
  const Json* find(std::string_view field) const;

  // Required field of type T: "missing field `k`" when absent.
  template <class T>
  Result<T> required(std::string_view field) const {
    const Json* v = find(field);
    if (!v) return fail("missing field `" + std::string(field) + "`");
    return json_as<T>(*v);
  }
  // Optional field: absent or null gives nullopt.
  template <class T>
  Result<std::optional<T>> optional(std::string_view field) const {
    const Json* v = find(field);
    if (!v || v->is_null()) return std::optional<T>{};
    return std::optional<T>(TRY(json_as<T>(*v)));
  }
  // Field with a default: absent gives the default; present must be a T (null is not).
  template <class T>
  Result<T> or_default(std::string_view field, T fallback) const {
    const Json* v = find(field);
    if (!v) return fallback;
    return json_as<T>(*v);
  }

 private:
  Json object_;
};

}  // namespace orvane
