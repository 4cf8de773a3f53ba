#include "app/dispatcher.h"

#include <algorithm>
#include <exception>

#include "core/wiped_json.h"
#include "platform/memory.h"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 48> kCommandNames = {
    "prefs_load", "prefs_set", "notify_mark", "news_unseen", "news_mark_seen",
    "client_state", "detect_client", "client_process_running", "sync_content_cache", "launch_client",
    "realm_plan", "write_realmlist", "restore_realmlist",
    "hash_install", "patch_status", "verify_patch", "install_patch", "repair_patch", "uninstall_patch",
    "server_patches_set", "patch_sync",
    "credential_store", "credential_load", "credential_clear",
    "game_login_prepare", "game_login_clear", "game_login_restore", "game_profiles_status", "game_profiles_import",
    "update_status", "update_check", "update_apply", "update_rollback", "update_online_progress",
    "update_after_version", "update_online_check", "update_online_apply", "update_relaunch", "auto_update_set",
    "store_icons", "store_previews", "open_store_url",
    "analytics_send", "report_preview", "report_save",
    "attribution_pending", "attribution_clear", "native_acceptance_metrics",
};

void answer(platform::Responder& responder, Answer result) {
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject(std::move(result.error()));
  }
}

// A handler that throws broke its own contract; the page still gets an answer.
Answer run_handler(const CommandEntry& entry, CommandEnv& env, platform::Call& call) {
  try {
    return entry.handler(env, Args(call.name, call.args, call.bytes_payload));
  } catch (const std::exception& e) {
    return std::unexpected(Json(std::string("command failed: ") + e.what()));
  } catch (...) {
    return std::unexpected(Json("command failed"));
  }
}

// Runs the handler; then no password or token stays in the call's arguments.
// The copies the handler makes of them on the way are wiped as they are freed.
Answer run_guarded(const CommandEntry& entry, CommandEnv& env, platform::Call& call) {
  if (!entry.secret_args) return run_handler(entry, env, call);
  const platform::WipeFreedMemory wiping;
  Answer result = run_handler(entry, env, call);
  wipe_json_strings(call.args);
  return result;
}

}  // namespace

bool is_known_command(std::string_view name) {
  return std::find(kCommandNames.begin(), kCommandNames.end(), name) != kCommandNames.end();
}

void Dispatcher::add(const CommandTable& table) {
  for (const CommandEntry& entry : table.entries()) {
    if (!is_known_command(entry.name)) fatal("unknown command registered: " + std::string(entry.name));
    if (find(entry.name)) fatal("command registered twice: " + std::string(entry.name));
    by_length_[entry.name.size()].push_back(entry);
  }
}

std::vector<std::pair<std::string_view, Runs>> Dispatcher::registered() const {
  std::vector<std::pair<std::string_view, Runs>> commands;
  for (const auto& same_length : by_length_)
    for (const CommandEntry& entry : same_length) commands.emplace_back(entry.name, entry.runs);
  return commands;
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
  if (name.size() >= by_length_.size()) return nullptr;
  for (const CommandEntry& entry : by_length_[name.size()])
    if (entry.name == name) return &entry;
  return nullptr;
}

bool Dispatcher::invoke_handler(platform::Call& call) {
  const CommandEntry* entry = find(call.name);
  if (!entry) return false;
  run(*entry, call);
  return true;
}

void Dispatcher::run(const CommandEntry& entry, platform::Call& call) {
  if (entry.runs == Runs::main) {
    answer(call.responder, run_guarded(entry, env_, call));
    return;
  }
  // The whole call moves into the task; its responder answers when the task ends
  // (or rejects if the task is dropped unrun).
  auto moved = std::make_shared<platform::Call>(std::move(call));
  auto task = [this, &entry, moved] { answer(moved->responder, run_guarded(entry, env_, *moved)); };
  if (entry.runs == Runs::waiting_task) {
    env_.blocking.run(std::move(task));  // its wait holds a thread of the pool that grows
  } else {
    tasks_.spawn(std::move(task));
  }
}

void Dispatcher::invoke_handler_call_once(platform::Call call) {
  if (!invoke_handler(call)) call.responder.reject("Command " + call.name + " not found");
}

}  // namespace orvane
