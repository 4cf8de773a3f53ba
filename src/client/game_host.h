#pragma once
// What the game launch needs of the application around it: the main window
// and the page. The app implements it over the shell; tests use a fake.
#include <functional>
#include <string>

#include "core/json.h"

namespace orvane {

class GameHost {
 public:
  virtual ~GameHost() = default;

  // Hides the main window to the tray, where a tray host shows the icon, and
  // minimises it otherwise so it can always come back. Main thread.
  virtual void hide_main_window_to_tray() = 0;
  // Brings the main window back from the tray. Any thread.
  virtual void show_main_window() = 0;
  // Sends an event to the page; failures are ignored. Any thread.
  virtual void emit(const std::string& event, Json payload) = 0;
  // Starts a detached thread; false when the system refuses one.
  virtual bool start_thread(std::function<void()> body);
};

}  // namespace orvane
