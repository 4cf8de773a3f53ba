#pragma once
// The running application: what start-up builds once and every part of the
// app reaches (the "application handle").
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/pools.h"
#include "app/window_state.h"
#include "core/context.h"
#include "platform/shell.h"

namespace orvane {

inline constexpr const char* kMainTray = "main-tray";

struct App {
  App(Context& context, platform::Shell& the_shell)
      : ctx(context), shell(the_shell), dispatcher(CommandEnv{context, pools, &window_geometry}, pools) {}

  Context& ctx;
  platform::Shell& shell;
  Pools pools;
  Dispatcher dispatcher;
  WindowGeometryCell window_geometry;
};

// The shell's configuration: window, policy, product origin, embedded assets.
// Fails when the page itself is not embedded.
Result<platform::ShellConfig> build_app_config(const Context& ctx);

// The page's background colour, "#rrggbb", as its design tokens give it (the
// token --portal-bg of tokens.css, which the page's body is painted with);
// nullopt when the sheet does not give it in that form.
std::optional<std::string> page_background_colour(std::string_view tokens_css);

// "default-src 'self'; script-src 'self'; ..." with the product origin in connect-src.
std::string content_security_policy(std::string_view product_origin);

// Adds every module's commands (app/command_modules.cpp).
void register_all_commands(Dispatcher& dispatcher);
// The commands of every module, as the dispatcher gets them; the build also
// writes their names for the page's tests (tools/command_names.cpp).
CommandTable all_commands();
// The commands the app answers itself.
void register_app_commands(CommandTable& table);
void register_client_commands(CommandTable& table);
void register_login_commands(CommandTable& table);
void register_patch_commands(CommandTable& table);
// game_profiles_status and game_profiles_import.
void register_profile_commands(CommandTable& table);
void register_link_commands(CommandTable& table);
// analytics_send and the diagnostic report commands.
void register_analytics_commands(CommandTable& table);
void register_archive_commands(CommandTable& table);
// The local update commands and the relaunch after an update.
void register_update_commands(CommandTable& table);
// update_online_check and update_online_apply.
void register_update_online_commands(CommandTable& table);

// The real process's context: environment, arguments, per-user folders, the
// running executable and the settings built into the program.
Context process_context(int argc, char** argv, Clock& clock);

// Start-up, main loop and shutdown. Returns the process exit code; a broken
// start is fatal (exit code 101).
int run(Context& ctx, platform::Shell& shell);

// The setup routine: tray (its failure stops the start), log, window restore,
// after-update note, analytics start, update leftovers.
Status setup_app(App& app);
// The last event of the loop: saves window.json, then the closing analytics.
void on_run_event_exit(App& app);
// Brings the window back from the tray. Safe from any thread: the work is
// posted to the main loop.
void show_main_window(platform::Shell& shell);
void on_tray_menu_event(App& app, const std::string& id);

}  // namespace orvane
