#pragma once
// The document builder behind the strict reader (parse_json_strict), for a
// reader of its own that differs in where a repeated key is allowed: it
// refuses a key given twice in one object and nesting deeper than
// kJsonMaxDepth, and keeps the reason in `error`.
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace orvane {

class StrictJsonBuilder : public nlohmann::json_sax<Json> {
 public:
  std::string error;
  Json root;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    const Open& current = stack_.back();
    if (!current.keeps_last_of_repeated_keys && current.value->contains(k)) return refuse("duplicate key `" + k + "`");
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error.empty()) error = e.what();
    return false;
  }

 protected:
  // Whether `container`, about to be opened, is an object in which a key given
  // again replaces the earlier value. None is.
  virtual bool keeps_last_of_repeated_keys(const Json& /*container*/) const { return false; }
  // How many containers are open around the value that comes next.
  std::size_t depth() const { return stack_.size(); }
  // The key the next value of the innermost object is placed under.
  const std::string& pending_key() const { return key_; }

 private:
  struct Open {
    Json* value;
    bool keeps_last_of_repeated_keys;
  };
  std::vector<Open> stack_;
  std::string key_;

  bool refuse(std::string why) {
    error = std::move(why);
    return false;
  }

  Json* place(Json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &(parent[key_] = std::move(value));
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= kJsonMaxDepth) return refuse("recursion limit exceeded");
    const bool keeps_last = keeps_last_of_repeated_keys(container);
    stack_.push_back({place(std::move(container)), keeps_last});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }
};

}  // namespace orvane
