#pragma once
// What the page commands are made of: the argument readers, the answer
// helpers and the table they are registered into. The app is the only place
// that registers commands: one `register_<module>_commands(CommandTable&)`
// per feature module, in app/<module>_commands.cpp, listed in
// app/command_modules.cpp.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/wiped.h"
#include "app/window_state.h"

namespace orvane {

// The answer of a command: the value the page's promise resolves with, or the
// value it rejects with (an error text for every command but patch_sync).
using Answer = std::expected<Json, Json>;

// Runs blocking work on the pool that may grow (long file and network work).
class BlockingPool {
 public:
  virtual ~BlockingPool() = default;
  virtual void run(std::function<void()> job) = 0;
};

// What a handler reaches besides its arguments.
struct CommandEnv {
  Context& ctx;
  BlockingPool& blocking;
  // The window's last geometry, for a command that saves window.json at once; null: none recorded.
  WindowGeometryCell* window_geometry = nullptr;
};

// The arguments of one call, read one key at a time. Every reader fails with
// "invalid args `key` for command `name`: <reason>".
class Args {
 public:
  Args(std::string_view command, const Json& object, bool bytes_payload = false)
      : command_(command), object_(object), bytes_(bytes_payload) {}
  // Over arguments that may be changed: a secret read wipes its source at once.
  Args(std::string_view command, Json& object, bool bytes_payload = false)
      : command_(command), object_(object), writable_(&object), bytes_(bytes_payload) {}

  std::string_view command() const { return command_; }

  Result<std::string> required_text(std::string_view key) const { return required<std::string>(key); }
  Result<bool> required_bool(std::string_view key) const { return required<bool>(key); }
  Result<std::optional<std::string>> optional_text(std::string_view key) const { return optional<std::string>(key); }
  Result<std::optional<bool>> arg_option_bool(std::string_view key) const { return optional<bool>(key); }

  // A text that holds a secret, copied into a wiped buffer.
  Result<WipedText> secret_text(std::string_view key) const {
    const Json* value = TRY(find_required(key));
    return take_secret(key, *value);
  }
  Result<std::optional<WipedText>> optional_secret_text(std::string_view key) const {
    const Json* value = TRY(find(key));
    if (!value || value->is_null()) return std::optional<WipedText>{};
    return std::optional<WipedText>(TRY(take_secret(key, *value)));
  }

  // A record or list read by `reader`; its message becomes the reason.
  template <class T>
  Result<T> record(std::string_view key, const std::function<Result<T>(const Json&)>& reader) const {
    const Json* value = TRY(find_required(key));
    auto read = reader(*value);
    if (!read) return invalid(key, read.error());
    return std::move(*read);
  }

 private:
  Result<const Json*> find(std::string_view key) const {
    if (bytes_)
      return invalid(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload");
    if (!object_.is_object()) return static_cast<const Json*>(nullptr);
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
  }
  Result<const Json*> find_required(std::string_view key) const {
    const Json* value = TRY(find(key));
    if (!value)
      return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    return value;
  }
  template <class T>
  Result<T> required(std::string_view key) const {
    const Json* value = TRY(find_required(key));
    return convert<T>(key, *value);
  }
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const Json* value = TRY(find(key));
    if (!value || value->is_null()) return std::optional<T>{};
    return std::optional<T>(TRY(convert<T>(key, *value)));
  }
  Result<WipedText> take_secret(std::string_view key, const Json& value) const {
    if (!value.is_string()) return invalid(key, invalid_type(value, "a string"));
    WipedText secret(value.get_ref<const std::string&>());
    if (writable_) wipe_string(const_cast<Json&>(value).get_ref<std::string&>());  // value lies in *writable_
    return secret;
  }
  template <class T>
  Result<T> convert(std::string_view key, const Json& value) const {
    auto read = json_as<T>(value);
    if (!read) return invalid(key, read.error());
    return std::move(*read);
  }
  std::unexpected<std::string> invalid(std::string_view key, const std::string& reason) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason);
  }

  std::string_view command_;
  const Json& object_;
  Json* writable_ = nullptr;
  bool bytes_;
};

// The one adapter from a handler's result to its answer: an error text
// becomes the rejection, the value becomes JSON through `to_json`.
template <class T, class ToJson>
Answer to_answer(const Result<T>& result, ToJson&& to_json) {
  if (!result) return std::unexpected(Json(result.error()));
  if constexpr (std::is_void_v<T>) {
    return to_json();
  } else {
    return to_json(*result);
  }
}

// The common answers: null for success without a value, the value's own JSON.
inline Answer resolve_unit_result(const Status& result) {
  return to_answer(result, [] { return Json(nullptr); });
}
inline Answer resolve_option_string(const Result<std::optional<std::string>>& result) {
  return to_answer(result, [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); });
}
template <class T>
Answer resolve_json(const Result<T>& result) {
  return to_answer(result, [](const T& value) { return Json(value); });
}

// Where a command runs: on the main loop; as a task on the task workers; or,
// for a task that spends its time waiting for blocking work (a download, an
// install), as a task on the blocking pool, so its wait never holds a task
// worker that a short task needs.
enum class Runs { main, task, waiting_task };

using CommandHandler = std::function<Answer(CommandEnv&, const Args&)>;

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandHandler handler;
  bool secret_args = false;  // the dispatcher wipes every argument text once the handler has read them
};

// The commands a module adds. The dispatcher accepts only the names it knows.
class CommandTable {
 public:
  void add(std::string_view name, Runs runs, CommandHandler handler) {
    entries_.push_back({name, runs, std::move(handler)});
  }
  // A command whose arguments carry a password or token: its handler reads
  // them with secret_text, and the dispatcher wipes what is left.
  void add_secret(std::string_view name, Runs runs, CommandHandler handler) {
    entries_.push_back({name, runs, std::move(handler), true});
  }
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  std::vector<CommandEntry> entries_;
};

}  // namespace orvane
