// The command contract itself: it describes exactly the registered commands,
// and its check names the command and the field of an answer that leaves it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/app.h"
#include "support/command_contract.h"

namespace orvane {
namespace {

using test::answer_misfit;
using test::command_contract;

// Checks the contract against the command table by name, then feeds sample answers to
// answer_misfit and compares the sentence it returns. Each table row holds a command, an answer as
// JSON text and the expected sentence. The text goes through the strict parser first, so a row
// with broken JSON fails there and is never mistaken for a misfit.
TEST(CommandContract, DescribesExactlyTheRegisteredCommands) {
  std::set<std::string> registered;
  const CommandTable table = all_commands();
  for (const CommandEntry& entry : table.entries()) registered.insert(std::string(entry.name));
  std::set<std::string> described;
  for (const auto& [name, entry] : command_contract()["commands"].items()) {
    described.insert(name);
    EXPECT_TRUE(entry.contains("answer")) << name;
  }
  // Set equality fails in both directions: for a registered command without a description and for
  // a description without a command.
  EXPECT_EQ(described, registered);
}

struct Case {
  const char* command;
  const char* answer;
  const char* misfit;  // empty: fits
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Case; without it
// a failing row would print as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.command << " " << c.answer; }

class AnswerShapes : public testing::TestWithParam<Case> {};

TEST_P(AnswerShapes, Table) {
  const Case& c = GetParam();
  auto answer = parse_json_strict(c.answer);
  ASSERT_TRUE(answer) << c.answer;
  auto found = answer_misfit(command_contract(), c.command, *answer);
  if (std::string(c.misfit).empty()) {
    // The message dereferences found only when the expectation fails, which is exactly when it
    // holds a value.
    EXPECT_FALSE(found) << *found;
  } else {
    // Must stop the test here, since the next line dereferences found.
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, c.misfit);
  }
}

// Where a description allows alternatives, the expected sentence gives one reason for each, joined
// by "; or ". A client_state build sent as "12340" in quotes fits neither a null info nor the
// integer inside an info object, so both reasons appear. Ranges are probed one step outside: 101
// against a limit of 100, and -1 against 0.
INSTANTIATE_TEST_SUITE_P(
    CommandContract, AnswerShapes,
    testing::Values(
        Case{"news_unseen", R"([{"date":"2024-03-01","title":"A"}])", ""},
        Case{"news_unseen", "[]", ""},
        // The page once read the answer as an object holding the list.
        Case{"news_unseen", R"({"entries":[]})", "news_unseen: answer: expected array, got object"},
        Case{"news_unseen", R"([{"date":"2024-03-01"}])", "news_unseen: answer[0].title: missing"},
        Case{"news_unseen", R"([{"date":"2024-03-01","title":"A","body":"x"}])",
             "news_unseen: answer[0].body: not in the description"},
        Case{"client_state",
             R"({"folder":"/g","info":{"exe":"Wow.exe","version":"3.3.5.12340","build":12340,"compatible":true,"hint":null},"realmlist":null,"realmlist_file":null,"error":null})",
             ""},
        Case{"client_state",
             R"({"folder":"/g","info":{"exe":"Wow.exe","version":"3.3.5.12340","build":"12340","compatible":true,"hint":null},"realmlist":null,"realmlist_file":null,"error":null})",
             R"(client_state: answer.info: expected null, got object; or answer.info.build: expected integer or null, got "12340")"},
        Case{"update_status", R"(["0.2.0",null])", ""},
        Case{"update_status", R"(["0.2.0"])", "update_status: answer: fewer than 2 elements"},
        Case{"update_status", R"(["0.2.0",null,1])", "update_status: answer[2]: not in the description"},
        Case{"update_relaunch", "null", "update_relaunch: answer: expected string, got null"},
        Case{"update_online_progress", "101", "update_online_progress: answer: above 100"},
        Case{"patch_sync", R"({"status":"installed","version":"7","files":2})", ""},
        Case{"patch_sync", R"({"status":"off","version":"7"})",
             "patch_sync: answer.version: not in the description; "
             "or answer.status: expected one of [\"up_to_date\",\"not_applicable\"], got \"off\"; "
             "or answer.files: missing"},
        Case{"launch_client", "-1", "launch_client: answer: below 0"},
        Case{"no_such_command", "null", "no_such_command: no description of this command"}));

}  // namespace
}  // namespace orvane
