/*
 * Checks a command's answer against its schema in the contract, which is parsed once and kept.
 * answer_misfit looks up the command's entry and hands its answer schema to misfit, which walks
 * schema and value together, recursing through references, alternatives, elements and members
 * while the path grows. The first misfit ends the walk, except inside anyOf, where the reasons of
 * failed options are collected and reported together only if none fits.
 */
#include "support/command_contract.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/result.h"

namespace orvane::test {
namespace {

// Integers are tested before numbers because is_number also holds for them; 2.0 is stored as a
// float, so it counts as "number".
std::string kind_of(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

// The subset of JSON Schema the contract uses; the same rules as the fake
// bridge's (tests/web/support/fake-bridge.js).
std::optional<std::string> misfit(const Json& contract, const Json& schema, const Json& value, const std::string& at) {
  // A boolean schema decides alone: true accepts any value, false refuses it, which is how
  // additionalProperties false rejects an unlisted key.
  if (schema.is_boolean()) return schema.get<bool>() ? std::nullopt : std::optional(at + ": not in the description");
  if (schema.contains("$ref")) {
    std::string ref = schema["$ref"].get<std::string>();
    // Only the text after the last slash counts: "#/definitions/Item" looks up "Item".
    std::string name = ref.substr(ref.rfind('/') + 1);
    if (!contract.contains("definitions") || !contract["definitions"].contains(name))
      return at + ": unknown reference " + ref;
    // A fit here does not end the check, since keywords beside $ref still apply.
    if (auto found = misfit(contract, contract["definitions"][name], value, at)) return found;
  }
  const std::string kind = kind_of(value);
  if (schema.contains("type")) {
    Json types = schema["type"].is_array() ? schema["type"] : Json::array({schema["type"]});
    bool fits = false;
    std::string wanted;
    for (const Json& type : types) {
      const std::string name = type.get<std::string>();
      // An integer also fits "number", but a float does not fit "integer".
      fits = fits || name == kind || (name == "number" && kind == "integer");
      wanted += (wanted.empty() ? "" : " or ") + name;
    }
    if (!fits) return at + ": expected " + wanted + ", got " + (value.is_string() ? value.dump() : kind);
  }
  if (schema.contains("enum")) {
    bool listed = false;
    for (const Json& option : schema["enum"]) listed = listed || option == value;
    if (!listed) return at + ": expected one of " + schema["enum"].dump() + ", got " + value.dump();
  }
  if (value.is_number()) {
    // Both bounds are inclusive: with a minimum of 1, the value 1 passes and 0 is reported.
    if (schema.contains("minimum") && value.get<double>() < schema["minimum"].get<double>())
      return at + ": below " + schema["minimum"].dump();
    if (schema.contains("maximum") && value.get<double>() > schema["maximum"].get<double>())
      return at + ": above " + schema["maximum"].dump();
  }
  if (schema.contains("anyOf")) {
    std::string reasons;
    bool any = false;
    for (const Json& option : schema["anyOf"]) {
      auto found = misfit(contract, option, value, at);
      if (!found) {
        any = true;
        break;
      }
      reasons += (reasons.empty() ? "" : "; or ") + *found;
    }
    if (!any) return reasons;
  }
  if (value.is_array()) {
    const Json prefix = schema.contains("prefixItems") ? schema["prefixItems"] : Json::array();
    if (schema.contains("minItems") && value.size() < schema["minItems"].get<std::size_t>())
      return at + ": fewer than " + schema["minItems"].dump() + " elements";
    const Json items = schema.contains("items") ? schema["items"] : Json(true);
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Elements past the prefix fall to items, which accepts anything when absent: with two
      // prefixItems, value[2] is checked against items.
      const Json& sub = i < prefix.size() ? prefix[i] : items;
      if (auto found = misfit(contract, sub, value[i], at + "[" + std::to_string(i) + "]")) return found;
    }
  }
  if (value.is_object()) {
    const Json props = schema.contains("properties") ? schema["properties"] : Json::object();
    if (schema.contains("required"))
      for (const Json& key : schema["required"])
        if (!value.contains(key.get<std::string>())) return at + "." + key.get<std::string>() + ": missing";
    // When absent it defaults to true, so keys outside properties pass.
    const Json extra = schema.contains("additionalProperties") ? schema["additionalProperties"] : Json(true);
    for (const auto& [key, sub] : value.items()) {
      const Json& rule = props.contains(key) ? props[key] : extra;
      if (auto found = misfit(contract, rule, sub, at + "." + key)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

const Json& command_contract() {
  static const Json contract = [] {
    std::ifstream in(ORVANE_COMMAND_CONTRACT_FILE, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto parsed = parse_json_strict(text);
    // Reading through streambuf iterators sets no stream flags at the end of the file, so !in here
    // means it did not open.
    if (!in || !parsed) fatal(std::string("command contract unreadable: ") + ORVANE_COMMAND_CONTRACT_FILE);
    return *parsed;
  }();
  return contract;
}

std::optional<std::string> answer_misfit(const Json& contract, std::string_view command, const Json& answer) {
  const std::string name(command);
  if (!contract.contains("commands") || !contract["commands"].contains(name))
    return name + ": no description of this command";
  if (auto found = misfit(contract, contract["commands"][name]["answer"], answer, "answer")) return name + ": " + *found;
  return std::nullopt;
}

}  // namespace orvane::test
