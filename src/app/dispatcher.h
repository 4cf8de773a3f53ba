#pragma once
// The dispatcher: matches a page call's command name exactly, runs its handler
// on the main loop or as a task, and answers every call exactly once.
#include <array>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command.h"
#include "platform/shell.h"

namespace orvane {

// Runs tasks of the asynchronous commands.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

// The 48 command names of the page protocol. Only these can be registered.
bool is_known_command(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(CommandEnv env, TaskRunner& tasks) : env_(env), tasks_(tasks) {}

  // Adds a module's commands; a name outside the protocol or registered
  // twice is a programming error (fatal).
  void add(const CommandTable& table);

  // Runs the call when its name is a registered command and returns true;
  // otherwise returns false and leaves the call untouched.
  bool invoke_handler(platform::Call& call);

  // The shell-facing entry: takes the call and answers it, with
  // "Command <name> not found" when no command has that name.
  void invoke_handler_call_once(platform::Call call);

  // The registered commands, for checks of the composition.
  std::vector<std::pair<std::string_view, Runs>> registered() const;

 private:
  const CommandEntry* find(std::string_view name) const;
  void run(const CommandEntry& entry, platform::Call& call);

  CommandEnv env_;
  TaskRunner& tasks_;
  std::array<std::vector<CommandEntry>, 26> by_length_;  // index: name length in bytes
};

}  // namespace orvane
