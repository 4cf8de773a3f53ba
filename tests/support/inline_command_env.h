#pragma once
// What a command test needs around a dispatcher: pools that run their work at
// once on the calling thread, and a call that collects the one answer.
#include <functional>
#include <string>

#include "app/dispatcher.h"

namespace orvane::test {

struct InlineTasks final : TaskRunner {
  void spawn(std::function<void()> task) override { task(); }
};
struct InlineBlocking final : BlockingPool {
  void run(std::function<void()> job) override { job(); }
};

// Calls a command as the page does: {"ok": value} or {"err": value}.
inline Json call_command(Dispatcher& dispatcher, const std::string& name, Json args = Json::object()) {
  Json out;
  platform::Call c;
  c.name = name;
  c.args = std::move(args);
  c.responder = platform::Responder([&out](bool ok, Json v) { out = Json{{ok ? "ok" : "err", std::move(v)}}; });
  dispatcher.invoke_handler_call_once(std::move(c));
  return out;
}

}  // namespace orvane::test
