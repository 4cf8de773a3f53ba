// The launcher: the real clock, folders, environment and shell, handed to run.
#include <cstdio>
#include <cstdlib>

#include "app/app.h"

int main(int argc, char** argv) {
  using namespace orvane;
  static SystemClock clock;
  Context ctx = process_context(argc, argv, clock);
  auto shell = platform::make_shell();
  int code = run(ctx, *shell);
  // Detached threads (leftover retry, tasks) may still run: end without
  // running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
