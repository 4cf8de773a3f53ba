#pragma once
// What a command test needs around a dispatcher: pools that run their work at
// once on the calling thread, and a call that collects the one answer.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "support/command_contract.h"

namespace orvane::test {

struct InlineTasks final : TaskRunner {
  void spawn(std::function<void()> task) override { task(); }
};
struct InlineBlocking final : BlockingPool {
  void run(std::function<void()> job) override { job(); }
};

// Checks a successful answer against the command contract: a handler whose
// answer leaves its description fails the test that saw it.
inline void expect_answer_fits(const std::string& name, bool ok, const Json& value) {
  if (!ok) return;
  if (auto misfit = answer_misfit(command_contract(), name, value)) ADD_FAILURE() << "answer outside the command contract: " << *misfit;
}

// A responder for `name` that checks the answer, then hands it on.
inline platform::Responder checked_responder(const std::string& name, std::function<void(bool, Json)> then) {
  return platform::Responder([name, then = std::move(then)](bool ok, Json v) {
    expect_answer_fits(name, ok, v);
    then(ok, std::move(v));
  });
}

// Calls a command as the page does: {"ok": value} or {"err": value}.
inline Json call_command(Dispatcher& dispatcher, const std::string& name, Json args = Json::object()) {
  Json out;
  platform::Call c;
  c.name = name;
  c.args = std::move(args);
  c.responder = checked_responder(name, [&out](bool ok, Json v) { out = Json{{ok ? "ok" : "err", std::move(v)}}; });
  dispatcher.invoke_handler_call_once(std::move(c));
  return out;
}

}  // namespace orvane::test
