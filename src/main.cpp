// The launcher: the real clock, folders, environment and shell, handed to run.
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "core/context.h"
#include "core/files.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  using namespace orvane;
  static SystemClock clock;
  Context ctx;
  ctx.env = platform::environment_snapshot();
  ctx.args.assign(argv, argv + argc);
  ctx.folders = user_folders(ctx.env);
  ctx.folders.exe_path = current_executable_path();
  ctx.clock = &clock;
  ctx.product = built_in_product_settings();

  auto shell = platform::make_shell();
  int code = run(ctx, *shell);
  // Detached threads (leftover retry, tasks) may still run: end without
  // running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
