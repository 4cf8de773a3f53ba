// The demonstration launcher: the product's app and shell, with the settings
// of a development run (tools/demo/dev_settings.h) in place of the built-in
// ones, so that it plays against the fake product site that
// tools/demo/demo.js starts on loopback. It refuses to start without them.
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "demo/dev_settings.h"

int main(int argc, char** argv) {
  using namespace orvane;
  static SystemClock clock;
  Context ctx = process_context(argc, argv, clock);
  Result<bool> applied = apply_dev_settings_arg(ctx);
  if (!applied || !*applied) {
    std::fprintf(stderr, "orvane-kell-demo: %s\n(start it with: node tools/demo/demo.js)\n",
                 applied ? "--dev-settings=<file> is required" : applied.error().c_str());
    return 2;
  }
  auto shell = platform::make_shell();
  int code = run(ctx, *shell);
  std::fflush(nullptr);
  std::_Exit(code);
}
