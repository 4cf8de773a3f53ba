#include <cstdio>
#include <mutex>
#include <thread>

#include "analytics/session.h"
#include "analytics/start.h"
#include "app/app.h"
#include "app/update_leftovers.h"
#include "archive/store_icons.h"
#include "core/folders.h"
#include "core/boundary.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/memory.h"

namespace orvane {
namespace {

std::optional<std::filesystem::path> config_dir(const Context& ctx) {
  auto dir = app_config_dir(ctx);
  if (!dir) return std::nullopt;
  return *dir;
}

// A thread that lets go of the store's archives a minute after the latest
// icon call, and sleeps while none are kept. Detached, it outlives the app at
// exit, so it owns its clock (the calls' context has the same system clock).
void start_letting_go_of_idle_icon_archives() {
  static std::once_flag started;  // one thread a process, however often the app is set up
  std::call_once(started, [] {
    try {
      std::thread([] {
        SystemClock clock;
        guarded("idle icon archives thread", [&] {
          for (;;) {
            const auto due = let_go_of_idle_icon_archives(clock);
            if (due)
              clock.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(*due - clock.steady_now()));
            else
              wait_for_kept_icon_archives();
          }
        });
      }).detach();
    } catch (const std::system_error&) {
      fatal("failed to spawn thread");
    }
  });
}

}  // namespace

Status setup_app(App& app) {
  TRY(app.shell.create_tray(kMainTray, "Orvane Kell", {{"open", "Открыть"}, {"quit", "Выход"}}));
  TRY(app.shell.set_tray_visible(false));

  append_launcher_log(app.ctx, "launcher started");
  restore_main_window(app.shell, config_dir(app.ctx));
  auto after_update = after_update_arg(app.ctx.args);
  if (after_update) append_launcher_log(app.ctx, "started after update to " + *after_update);
  start_analytics(app.ctx);
  start_letting_go_of_idle_icon_archives();

  if (auto exe = launcher_exe_path(app.ctx)) {
    auto updates_result = updates_dir(app.ctx);
    std::optional<std::filesystem::path> updates;
    if (updates_result) updates = *updates_result;
    if (after_update) {
      try {
        // Detached, it may sleep on for a minute after the app and its context
        // are gone, so it owns its paths and its clock rather than borrowing them.
        std::thread([exe = *exe, updates] {
          SystemClock clock;
          guarded("update clean-up thread", [&] { retry_update_cleanup(exe, updates, clock); });
        }).detach();
      } catch (const std::system_error&) {
        fatal("failed to spawn thread");
      }
    } else {
      (void)cleanup_update_leftovers(*exe, updates);
    }
  }
  return {};
}

void on_run_event_exit(App& app) {
  save_window_state(app.window_geometry, config_dir(app.ctx));
  send_session_length(app.ctx);
}

void show_main_window(platform::Shell& shell) {
  shell.post([&shell] {
    if (shell.has_window()) {
      shell.set_memory_target(0);
      (void)shell.show();
      (void)shell.unminimize();
      (void)shell.focus();
    }
    if (shell.has_tray(kMainTray)) (void)shell.set_tray_visible(false);
  });
}

void on_tray_menu_event(App& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app.shell);
  } else if (id == "quit") {
    app.shell.exit(0);
  }
}

int run(Context& ctx, platform::Shell& shell) {
  // The launcher holds the player's password and API token: no core dump of
  // it, and no debugger of the same user attaches to it.
  platform::keep_out_of_core_dumps();
  platform::give_large_blocks_back_at_once();
  Result<platform::ShellConfig> config = fail("not built");
  bool started = platform::run_on_thread_with_stack(8u << 20, [&] { config = build_app_config(ctx); });
  if (!started) fatal("unable to create thread with 8MiB stack");
  if (!config) {
    std::fprintf(stderr, "configuration could not be built: %s\n", config.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }

  ctx.shell = &shell;
  // Lives as long as the process: detached tasks may still hold it at exit.
  App* app = new App(ctx, shell);
  register_all_commands(app->dispatcher);
  config->run_blocking = [app](std::function<void()> job) { app->pools.run(std::move(job)); };

  platform::ShellCallbacks callbacks;
  callbacks.setup = [app] { return setup_app(*app); };
  callbacks.window_event = [app](platform::WindowEvent event) {
    on_main_window_event(app->shell, app->window_geometry, event);
  };
  callbacks.invoke = [app](platform::Call call) { app->dispatcher.invoke_handler_call_once(std::move(call)); };
  callbacks.exit = [app] { on_run_event_exit(*app); };
  callbacks.tray_menu = [app](const std::string& id) { on_tray_menu_event(*app, id); };
  return shell.run(*config, std::move(callbacks));
}

}  // namespace orvane
