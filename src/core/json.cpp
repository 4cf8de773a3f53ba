/*
 * Turns text into a Json tree under strict rules, writes trees back as text, and converts values
 * and records to C++ types with readable errors. Text enters through parse_json_strict, which
 * drives StrictJsonBuilder. The tree is then read by json_as, directly or through a Record whose
 * typed readers call json_as on what find returns. No state is kept between calls.
 */
#include "core/json.h"

#include <algorithm>
#include <limits>

#include "core/json_builder.h"

namespace orvane {
namespace {

template <class T>
Result<T> whole_number(const Json& value, std::string_view type_name) {
  auto out_of_range = [&](std::string shown) {
    return fail("invalid value: integer `" + shown + "`, expected " + std::string(type_name));
  };
  // nlohmann parses a non-negative integer as unsigned and a negative one as signed. The unsigned
  // test comes first because is_number_integer is true for both kinds. A float such as 5.0 matches
  // neither and ends as an invalid type.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    // Compared in 64 bits before the cast: 256 read as u8 is refused because 256 > 255, where the
    // cast alone would give 0.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(std::to_string(v));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // A Json built in code can hold a positive number as signed, so the upper bound is checked
    // here too. That comparison is unsigned, because the u64 maximum does not fit int64, and
    // guarded by v > 0, because a negative v would turn into a huge number.
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return out_of_range(std::to_string(v));
    return static_cast<T>(v);
  }
  return fail(invalid_type(value, type_name));
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  // nlohmann skips a leading UTF-8 byte order mark; a strict reader does not.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  // nlohmann's lexer takes a NUL byte for the end of input and would accept whatever follows it.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    std::string_view before = text.substr(0, nul);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t line_start = before.rfind('\n');
    std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return fail("NUL byte at line " + std::to_string(line) + " column " + std::to_string(column));
  }
  StrictJsonBuilder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // When the builder refuses something, such as a duplicate key, sax_parse stops with false and
  // the reason is in builder.error.
  if (!ok) return fail(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.root);
}

// The replace handler writes U+FFFD for invalid UTF-8, where the default handler of dump would
// throw.
std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // Goes through to_compact so that invalid UTF-8 in the string cannot make the building of an
    // error message throw.
    case Json::value_t::string: return "string " + to_compact(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

template <>
Result<bool> json_as<bool>(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

template <>
Result<std::string> json_as<std::string>(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

template <> Result<std::uint64_t> json_as<std::uint64_t>(const Json& v) { return whole_number<std::uint64_t>(v, "u64"); }
template <> Result<std::uint32_t> json_as<std::uint32_t>(const Json& v) { return whole_number<std::uint32_t>(v, "u32"); }
template <> Result<std::uint16_t> json_as<std::uint16_t>(const Json& v) { return whole_number<std::uint16_t>(v, "u16"); }
template <> Result<std::uint8_t> json_as<std::uint8_t>(const Json& v) { return whole_number<std::uint8_t>(v, "u8"); }
template <> Result<std::int64_t> json_as<std::int64_t>(const Json& v) { return whole_number<std::int64_t>(v, "i64"); }
template <> Result<std::int32_t> json_as<std::int32_t>(const Json& v) { return whole_number<std::int32_t>(v, "i32"); }

template <>
Result<double> json_as<double>(const Json& value) {
  // Integers are accepted as well, so 5 reads as 5.0; beyond 2^53 an integer may be rounded.
  if (!value.is_number()) return fail(invalid_type(value, "f64"));
  return value.get<double>();
}

Result<Record> Record::open(const Json& value, std::string_view record_name,
                            std::initializer_list<std::string_view> fields) {
  Record record;
  if (value.is_object()) {
    // The record keeps its own copy, so it may outlive `value`. Keys outside `fields` are kept and
    // not refused.
    record.object_ = value;
    return record;
  }
  std::string expected = "struct " + std::string(record_name);
  if (!value.is_array()) return fail(invalid_type(value, expected));
  if (value.size() > fields.size())
    return fail("invalid length " + std::to_string(value.size()) + ", expected " + expected + " with " +
                std::to_string(fields.size()) + " elements");
  record.object_ = Json::object();
  auto name = fields.begin();
  // Positions become names: with fields date and titles, the array ["x"] becomes {"date":"x"} and
  // titles counts as absent. The size check above keeps `name` from running past the end of
  // `fields`.
  for (const Json& element : value) record.object_[std::string(*name++)] = element;
  return record;
}

Result<Record> Record::open_exact(const Json& value, std::string_view record_name,
                                  std::initializer_list<std::string_view> fields) {
  if (value.is_array() && value.size() != fields.size()) return fail("invalid length");
  return open(value, record_name, fields);
}

// The pointer leads into object_, so it is valid only while this Record lives. A key holding JSON
// null gives a non-null pointer, which is how readers tell null from absent.
const Json* Record::find(std::string_view field) const {
  auto it = object_.find(std::string(field));
  return it == object_.end() ? nullptr : &*it;
}

}  // namespace orvane
