// Test build only. With ORVANE_E2E_RELEASE_LATE=1 in the environment, a tap
// on the window reaches the shell in the order that makes the title bar's move
// hardest to get right: the release is already done on the X server, its event
// already in our queue, and still the page's move request is handled first.
//
// The GDK event handler (GTK's own, gtk_main_do_event, behind ours) holds the
// pointer's events from a press until that press's release has come from the
// X server; then it passes on what came before the release and keeps the
// release (and whatever follows it) until the page's next startDragging
// message has been handled. An emission hook sees that message before the
// shell's handler does; an idle after it passes the held events on.
//
// Every press must therefore be followed by a startDragging call from the page
// (a press on the title bar): a press elsewhere would keep its release here
// for good. The window move test uses the switch for its taps only.
#include "late_release.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include <deque>
#include <string>

#include "core/boundary.h"
#include "core/json.h"
#include "core/result.h"

namespace {

enum class Phase { idle, until_release, until_request };

struct Held {
  Phase phase = Phase::idle;
  guint button = 0;
  std::deque<GdkEvent*> events;  // owned copies, in the order the X server sent them
};

Held& held() {
  static Held h;
  return h;
}

bool pointer_event(const GdkEvent* event) {
  switch (event->type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_SCROLL:
      return true;
    default:
      return false;
  }
}

void pass_on_front(std::size_t count) {
  Held& h = held();
  for (std::size_t i = 0; i < count && !h.events.empty(); ++i) {
    GdkEvent* event = h.events.front();
    h.events.pop_front();
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

void on_event(GdkEvent* event, gpointer) {
  Held& h = held();
  if (!pointer_event(event) || (h.phase == Phase::idle && event->type != GDK_BUTTON_PRESS)) {
    gtk_main_do_event(event);
    return;
  }
  h.events.push_back(gdk_event_copy(event));
  if (h.phase == Phase::idle) {
    h.phase = Phase::until_release;
    h.button = event->button.button;
  } else if (h.phase == Phase::until_release && event->type == GDK_BUTTON_RELEASE && event->button.button == h.button) {
    // The X server has the button up now: the press goes to the page, its
    // release waits for the page's move request.
    h.phase = Phase::until_request;
    pass_on_front(h.events.size() - 1);
  }
}

bool is_start_dragging(const GValue* message) {
  JSCValue* value = JSC_VALUE(g_value_get_object(message));
  if (!value || !jsc_value_is_string(value)) return false;
  gchar* text = jsc_value_to_string(value);
  const orvane::Json json = orvane::Json::parse(text ? text : "", nullptr, false);
  g_free(text);
  return json.is_object() && json.value("kind", "") == "window" && json.value("op", "") == "startDragging";
}

// Runs before the shell's handler of the same message: the held events go on
// from an idle, once that handler has made its move or declined to.
gboolean on_page_message(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  orvane::guarded("late release", [&] {
    if (count < 2 || held().phase != Phase::until_request || !is_start_dragging(&values[1])) return;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
          orvane::guarded("late release", [] {
            held().phase = Phase::idle;
            pass_on_front(held().events.size());
          });
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  });
  return TRUE;  // stay installed
}

}  // namespace

void release_after_move_request_if_asked() {
  static bool installed = false;
  if (installed || g_strcmp0(g_getenv("ORVANE_E2E_RELEASE_LATE"), "1") != 0) return;
  const GType content = g_type_from_name("WebKitUserContentManager");
  const guint signal = content ? g_signal_lookup("script-message-with-reply-received", content) : 0;
  if (!signal) orvane::fatal("ORVANE_E2E_RELEASE_LATE: the page's message signal was not found");
  installed = true;
  g_signal_add_emission_hook(signal, 0, on_page_message, nullptr, nullptr);
  gdk_event_handler_set(on_event, nullptr, nullptr);
}
