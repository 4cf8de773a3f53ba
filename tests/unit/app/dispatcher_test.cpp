// The dispatcher: exact name matching, argument-error texts, and one answer
// for every call on every path.
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace orvane {
namespace {

// Sends hand-built calls through a Dispatcher and reads what each call's responder wrote into a
// shared Answered. The fixture registers small handlers under real command names; main commands
// answer before the invocation returns, while task commands wait in a queue until the test runs or
// drops them. The count tells a single answer from none or two, which ok and value alone could not
// show. The last two tests cover the Responder by itself and registration errors that end the
// process.
struct Answered {
  int count = 0;
  bool ok = false;
  Json value;
};

// The responder shares ownership of out, because a queued task may answer, or be destroyed, long
// after the invocation has returned. With bytes set, the call is marked as carrying a bytes
// payload instead of named arguments.
platform::Call make_call(std::string name, Json args, std::shared_ptr<Answered> out, bool bytes = false) {
  platform::Call call;
  call.name = std::move(name);
  call.args = std::move(args);
  call.bytes_payload = bytes;
  call.responder = platform::Responder([out](bool ok, Json value) {
    ++out->count;
    out->ok = ok;
    out->value = std::move(value);
  });
  return call;
}

// Holds tasks until a test calls them by index, so the test chooses the order in which they end.
// Calling one leaves it in the vector; clearing the vector destroys the closures.
struct QueuedTasks final : TaskRunner {
  std::vector<std::function<void()>> tasks;
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
};
// Runs the job on the caller's thread before returning, so nothing has to be waited for.
struct InlineBlocking final : BlockingPool {
  void run(std::function<void()> job) override { job(); }
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The handlers borrow names of real commands because registering an unknown name ends the
  // process.
  DispatcherTest() : dispatcher(CommandEnv{ctx, blocking}, tasks) {
    CommandTable table;
    // Argument readers in the reading order of the real commands.
    table.add("prefs_set", Runs::main, [](CommandEnv&, const Args& args) -> Answer {
      // TRY leaves the handler at the first reader that fails, so the reading order decides which
      // argument is reported. With reduceMotion 1 and minimizeToTray "x" both are wrong, and the
      // error names reduceMotion.
      auto reduce = TRY(args.arg_option_bool("reduceMotion"));
      bool tray = TRY(args.required_bool("minimizeToTray"));
      auto notifications = TRY(args.arg_option_bool("notifications"));
      // An absent optional argument is written out as null, which lets a test compare it with an
      // explicit null.
      return Json{{"reduce", reduce ? Json(*reduce) : Json(nullptr)}, {"tray", tray},
                  {"notifications", notifications ? Json(*notifications) : Json(nullptr)}};
    });
    table.add("detect_client", Runs::main, [](CommandEnv&, const Args& args) -> Answer {
      return Json(TRY(args.required_text("folder")));
    });
    table.add("launch_client", Runs::main, [](CommandEnv&, const Args& args) -> Answer {
      auto character = TRY(args.optional_text("character"));
      auto account = TRY(args.optional_text("account"));
      return Json{character.value_or("-"), account.value_or("-")};
    });
    table.add("news_unseen", Runs::main, [](CommandEnv&, const Args& args) -> Answer {
      // The converter returns only the reason, such as an invalid type where a sequence was
      // expected; the caller sees it behind the prefix that names the argument and the command.
      return TRY(args.record<Json>("entries", [](const Json& v) -> Result<Json> {
        if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
        return v;
      }));
    });
    table.add("prefs_load", Runs::main, [](CommandEnv&, const Args&) -> Answer { throw std::runtime_error("boom"); });
    // An int carries no message, so this reaches the path for exceptions not derived from
    // std::exception.
    table.add("native_acceptance_metrics", Runs::main, [](CommandEnv&, const Args&) -> Answer { throw 42; });
    // The only handler here that goes through the task queue.
    table.add("store_icons", Runs::task, [](CommandEnv&, const Args& args) -> Answer {
      return TRY(args.record<Json>("requests", [](const Json& v) -> Result<Json> { return v; }));
    });
    dispatcher.add(table);
  }

  // For a task command the returned record still has count 0; it fills in when the queued task
  // runs or is destroyed.
  std::shared_ptr<Answered> invoke(std::string name, Json args = Json::object(), bool bytes = false) {
    auto out = std::make_shared<Answered>();
    dispatcher.invoke_handler_call_once(make_call(std::move(name), std::move(args), out, bytes));
    return out;
  }

  // The dispatcher comes last among the members because its constructor takes the three before it;
  // they are built earlier and destroyed later.
  Context ctx;
  InlineBlocking blocking;
  QueuedTasks tasks;
  Dispatcher dispatcher;
};

TEST_F(DispatcherTest, MatchesNamesExactlyAndAnswersNotFoundWithTheNameAsSent) {
  struct Case {
    std::string name;
    bool found;
  };
  // The last name is the 13 characters of detect_client plus a NUL, 14 in all, which a C string
  // comparison would wrongly accept. client_state is a real command that this fixture does not
  // register, so it is not found either.
  const std::vector<Case> cases = {
      {"detect_client", true},   {"Detect_client", false}, {" detect_client", false}, {"detect_client ", false},
      {"detect_clien", false},   {"detect_clientt", false}, {"", false},              {"client_state", false},
      {"detect-client", false},  {std::string("detect_client\0", 14), false},
  };
  for (const Case& c : cases) {
    auto out = invoke(c.name, {{"folder", "C:/Games"}});
    ASSERT_EQ(out->count, 1) << c.name;
    if (c.found) {
      EXPECT_TRUE(out->ok) << c.name;
    } else {
      EXPECT_FALSE(out->ok) << c.name;
      EXPECT_EQ(out->value, Json("Command " + c.name + " not found"));
    }
  }
}

TEST_F(DispatcherTest, ArgumentErrorTexts) {
  struct Case {
    std::string command;
    Json args;
    bool bytes;
    std::optional<std::string> error;  // nullopt: accepted
  };
  // A required argument gives different texts when absent (missing required key) and when null
  // (invalid type), while an optional one accepts both. An argument that no reader asks for is
  // ignored. With a bytes payload the text speaks of the payload and not of a missing key.
  const std::vector<Case> cases = {
      {"prefs_set", Json::object(), false,
       "invalid args `minimizeToTray` for command `prefs_set`: command prefs_set missing required key minimizeToTray"},
      {"prefs_set", {{"minimizeToTray", true}}, false, std::nullopt},
      {"prefs_set", {{"minimizeToTray", true}, {"reduceMotion", nullptr}}, false, std::nullopt},
      {"prefs_set", {{"minimizeToTray", nullptr}}, false,
       "invalid args `minimizeToTray` for command `prefs_set`: invalid type: null, expected a boolean"},
      {"prefs_set", {{"minimizeToTray", "yes"}}, false,
       "invalid args `minimizeToTray` for command `prefs_set`: invalid type: string \"yes\", expected a boolean"},
      {"prefs_set", {{"reduceMotion", 1}, {"minimizeToTray", "x"}}, false,
       "invalid args `reduceMotion` for command `prefs_set`: invalid type: integer `1`, expected a boolean"},
      {"prefs_set", {{"minimizeToTray", false}, {"unknown", "ignored"}}, false, std::nullopt},
      {"detect_client", {{"folder", 5}}, false,
       "invalid args `folder` for command `detect_client`: invalid type: integer `5`, expected a string"},
      {"detect_client", Json::object(), true,
       "invalid args `folder` for command `detect_client`: command detect_client expected a value for key folder but "
       "the IPC call used a bytes payload"},
      {"launch_client", Json::object(), false, std::nullopt},
      {"launch_client", {{"character", false}}, false,
       "invalid args `character` for command `launch_client`: invalid type: boolean `false`, expected a string"},
      {"news_unseen", {{"entries", "x"}}, false,
       "invalid args `entries` for command `news_unseen`: invalid type: string \"x\", expected a sequence"},
      {"news_unseen", Json::object(), false,
       "invalid args `entries` for command `news_unseen`: command news_unseen missing required key entries"},
  };
  for (const Case& c : cases) {
    auto out = invoke(c.command, c.args, c.bytes);
    // Checked before ok and value, which still hold their defaults if no answer came.
    ASSERT_EQ(out->count, 1) << c.args.dump();
    if (c.error) {
      EXPECT_FALSE(out->ok) << c.args.dump();
      EXPECT_EQ(out->value, Json(*c.error));
    } else {
      EXPECT_TRUE(out->ok) << c.args.dump() << " " << out->value.dump();
    }
  }
}

TEST_F(DispatcherTest, AbsentAndNullOptionalArgumentsAreTheSame) {
  auto absent = invoke("prefs_set", {{"minimizeToTray", true}});
  auto null = invoke("prefs_set", {{"minimizeToTray", true}, {"reduceMotion", nullptr}});
  EXPECT_EQ(absent->value, null->value);
  EXPECT_EQ(absent->value["reduce"], Json(nullptr));
}

TEST_F(DispatcherTest, AThrowingHandlerIsAnsweredOnceAsARejection) {
  auto out = invoke("prefs_load");
  EXPECT_EQ(out->count, 1);
  EXPECT_FALSE(out->ok);
  EXPECT_EQ(out->value, Json("command failed: boom"));
  // The thrown int has no text to append, so the answer is the bare prefix without a colon.
  auto odd = invoke("native_acceptance_metrics");
  EXPECT_EQ(odd->count, 1);
  EXPECT_EQ(odd->value, Json("command failed"));
}

TEST_F(DispatcherTest, TaskCommandsAnswerWhenTheirTaskEndsInAnyOrder) {
  auto first = invoke("store_icons", {{"requests", {1}}});
  auto second = invoke("store_icons", {{"requests", {2}}});
  ASSERT_EQ(tasks.tasks.size(), 2u);
  EXPECT_EQ(first->count + second->count, 0);  // handed over, not answered yet
  // The later call runs first; each queued closure carries its own responder, so the answer
  // reaches the second record and leaves the first untouched.
  tasks.tasks[1]();
  EXPECT_EQ(second->count, 1);
  EXPECT_EQ(second->value, Json({2}));
  EXPECT_EQ(first->count, 0);
  tasks.tasks[0]();
  EXPECT_EQ(first->count, 1);
  EXPECT_EQ(first->value, Json({1}));
}

TEST_F(DispatcherTest, ATaskDroppedUnrunStillRejectsItsCall) {
  auto out = invoke("store_icons", {{"requests", Json::array()}});
  // Destroying the closure destroys the call it owns, and a responder that ends unanswered rejects
  // by itself, so the page is not left waiting.
  tasks.tasks.clear();
  EXPECT_EQ(out->count, 1);
  EXPECT_FALSE(out->ok);
  EXPECT_EQ(out->value, Json("command ended without an answer"));
}

TEST(Responder, TheFirstAnswerWinsAndAMovedFromResponderIsSilent) {
  auto out = std::make_shared<Answered>();
  {
    // Both responders live in an inner block so that their destructors run before the count is
    // read; an extra answer sent at destruction would be counted.
    platform::Responder r([out](bool ok, Json v) {
      ++out->count;
      out->ok = ok;
      out->value = std::move(v);
    });
    platform::Responder moved = std::move(r);
    // A moved-from responder counts as answered. Otherwise its destructor would send a rejection
    // of its own and the count would be 2.
    EXPECT_TRUE(r.answered());
    moved.resolve(1);
    // Comes after the resolve, so it is dropped: ok stays true and the value stays 1.
    moved.reject("late");
  }
  EXPECT_EQ(out->count, 1);
  EXPECT_TRUE(out->ok);
  EXPECT_EQ(out->value, Json(1));
}

TEST(DispatcherRegistration, UnknownOrRepeatedNamesAreProgrammingErrors) {
  // In this style the child process starts the test binary afresh instead of continuing from a
  // plain fork, which is the dependable choice once threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Context ctx;
  InlineBlocking blocking;
  QueuedTasks tasks;
  auto handler = [](CommandEnv&, const Args&) -> Answer { return Json(nullptr); };
  // The block runs in a child process, so ending with code 101 does not end the test run. The name
  // is prefs_load with one letter too many.
  EXPECT_EXIT(
      {
        Dispatcher d(CommandEnv{ctx, blocking}, tasks);
        CommandTable t;
        t.add("prefs_loads", Runs::main, handler);
        d.add(t);
      },
      ::testing::ExitedWithCode(101), "unknown command registered: prefs_loads");
  // The name is valid this time, so only its repetition can end the process.
  EXPECT_EXIT(
      {
        Dispatcher d(CommandEnv{ctx, blocking}, tasks);
        CommandTable t;
        t.add("prefs_load", Runs::main, handler);
        t.add("prefs_load", Runs::main, handler);
        d.add(t);
      },
      ::testing::ExitedWithCode(101), "command registered twice: prefs_load");
}

}  // namespace
}  // namespace orvane
