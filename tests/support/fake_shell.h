/*
 * Queries answer from plain fields, while requests append a line of text to one list, so a test
 * can compare the whole sequence. Requests do not feed back into the window fields: after a resize
 * or a move the queries still give what the test set. Tray creation and tray visibility are the
 * state that requests do change. Hooks run after the line is recorded, so they already find it in
 * the list.
 */
#pragma once
// A shell without a screen: answers window queries from fields the test sets
// and records every request, so app logic around the window can be checked.
#include <functional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace orvane::test {

class FakeShell final : public platform::Shell {
 public:
  // State the queries answer from.
  bool window = true;
  bool minimized = false, maximized = false, visible = true;
  // Makes outer_position fail while the other window queries go on answering.
  bool fail_position = false;
  platform::Point position{100, 50};
  platform::Size size{1180, 720};
  double scale = 1;
  std::vector<platform::Monitor> monitor_list{{1, 0, 0, 1920, 1040}};
  bool fail_tray = false;
  bool tray_host = true;

  // What was asked of it, in order.
  std::vector<std::string> requests;
  // Stays -1 until an exit is requested, which tells no exit apart from an exit with code 0.
  int exit_code = -1;
  // Runs after an exit request is recorded: a test in its own process can end there.
  std::function<void(int)> on_exit;
  // Runs after an event is recorded, on the thread that sent it.
  std::function<void(const std::string&)> on_emit;
  bool tray_created = false, tray_visible = false;

  int run(const platform::ShellConfig&, platform::ShellCallbacks) override { return 0; }
  // Runs the job on the caller's thread before returning, so its effects are visible right after
  // the call, and a job that posts another runs it nested. A caller must not hold a lock that the
  // job takes.
  void post(std::function<void()> job) override { job(); }
  void exit(int code) override {
    exit_code = code;
    requests.push_back("exit " + std::to_string(code));
    // Comes last because the hook may end the process; the code and the request are stored by
    // then.
    if (on_exit) on_exit(code);
  }
  void emit(const std::string& event, platform::Json payload) override {
    requests.push_back("emit " + event + " " + payload.dump());
    if (on_emit) on_emit(event);
  }

  bool has_window() override { return window; }
  Result<bool> is_minimized() override { return minimized; }
  Result<bool> is_maximized() override { return maximized; }
  Result<bool> is_visible() override { return visible; }
  Result<platform::Point> outer_position() override {
    if (fail_position) return fail("no position");
    return position;
  }
  Result<platform::Size> inner_size() override { return size; }
  Result<double> scale_factor() override { return scale; }
  Status set_inner_size(double w, double h) override {
    requests.push_back("size " + fmt(w) + "x" + fmt(h));
    return {};
  }
  Status set_outer_position(std::int32_t x, std::int32_t y) override {
    requests.push_back("position " + std::to_string(x) + "," + std::to_string(y));
    return {};
  }
  Status center() override {
    requests.push_back("center");
    return {};
  }
  std::vector<platform::Monitor> monitors() override { return monitor_list; }
  std::optional<platform::Monitor> current_monitor() override {
    // Without monitors there is no current one. Otherwise the first in the list is given, wherever
    // the window's position lies.
    if (monitor_list.empty()) return std::nullopt;
    return monitor_list.front();
  }
  Status show() override {
    requests.push_back("show");
    return {};
  }
  Status unminimize() override {
    requests.push_back("unminimize");
    return {};
  }
  Status focus() override {
    requests.push_back("focus");
    return {};
  }
  Status hide_to_tray() override {
    // The recorded word shows which way was taken: "hide" with a tray host, "minimize" without
    // one, where a hidden window would have no icon to bring it back.
    requests.push_back(tray_host ? "hide" : "minimize");
    return {};
  }
  void set_memory_target(int level) override { requests.push_back("memory " + std::to_string(level)); }

  Status create_tray(const std::string& id, const std::string& tooltip,
                     const std::vector<platform::TrayMenuItem>& menu) override {
    std::string items;
    for (const auto& item : menu) items += " " + item.id + "=" + item.caption;
    requests.push_back("tray " + id + " " + tooltip + items);
    // The attempt is already recorded here, so a test sees the request even when creation fails,
    // and has_tray stays false.
    if (fail_tray) return fail("tray icon could not be created");
    tray_created = true;
    return {};
  }
  bool has_tray(const std::string& id) override { return tray_created && id == "main-tray"; }
  Status set_tray_visible(bool v) override {
    requests.push_back(v ? "tray visible" : "tray hidden");
    tray_visible = v;
    return {};
  }
  bool tray_host_available() override { return tray_host; }

 private:
  // Prints a size without trailing zeros, since to_string gives six decimals. 1180 becomes
  // "1180.000000", then "1180.", then "1180"; 0.5 becomes "0.5". The zeros before the point
  // survive because the search from the end stops at the point.
  static std::string fmt(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
};

}  // namespace orvane::test
