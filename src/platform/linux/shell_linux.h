#pragma once
// The GTK 3 + WebKitGTK backend of the shell. Only the shell itself and the
// end-to-end test program include this header: the product reaches the shell
// through platform/shell.h alone.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace orvane::platform {

struct LinuxShellState;

class LinuxShell final : public Shell {
 public:
  LinuxShell();
  ~LinuxShell() override;

  int run(const ShellConfig& config, ShellCallbacks callbacks) override;
  void post(std::function<void()> job) override;
  void exit(int code) override;
  void emit(const std::string& event, Json payload) override;

  bool has_window() override;
  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<bool> is_visible() override;
  Result<Point> outer_position() override;
  Result<Size> inner_size() override;
  Result<double> scale_factor() override;
  Status set_inner_size(double width, double height) override;
  Status set_outer_position(std::int32_t x, std::int32_t y) override;
  Status center() override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> current_monitor() override;
  Status show() override;
  Status unminimize() override;
  Status focus() override;
  Status hide_to_tray() override;
  void set_memory_target(int level) override;

  Status create_tray(const std::string& id, const std::string& tooltip, const std::vector<TrayMenuItem>& menu) override;
  bool has_tray(const std::string& id) override;
  Status set_tray_visible(bool visible) override;
  bool tray_host_available() override;

  // Test program only (tests/e2e): a script run at document start in every
  // page, set before run(); a one-time permission to navigate the view to one
  // URI off our origin, and a load of it with a callback once it has loaded
  // (a script sent before then may go to the page being left, whose answer
  // can be lost); JavaScript run in the page as the body of an async
  // function, answering its result as JSON; a callback when the window is shown;
  // the text of the tooltip on screen (none while no tooltip shows).
  void add_test_user_script(std::string source);
  void load_uri_for_test(const std::string& uri, std::function<void()> loaded);
  void run_javascript_for_test(const std::string& body, std::function<void(bool ok, std::string json)> done);
  void on_shown_for_test(std::function<void()> callback);
  std::optional<std::string> shown_tooltip_for_test();

 private:
  std::unique_ptr<LinuxShellState> state_;
};

}  // namespace orvane::platform
