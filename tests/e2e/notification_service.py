#!/usr/bin/python3
"""A minimal notification service on the session bus, for the end-to-end tests.

Owns org.freedesktop.Notifications and answers as a desktop's notification
daemon that renders markup and links in the body would; prints "ready" once it
owns the name, then one JSON line {"summary", "body", "hints"} per
notification shown (the body as received); runs until killed.
"""
import json
import sys

from gi.repository import Gio, GLib

SERVICE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

shown = [0]


def on_call(connection, sender, path, interface, method, params, invocation):
    # Answers as a busy desktop's server does: a fifth of a second late. A
    # launcher that gives the server less time than that shows nothing.
    GLib.timeout_add(200, answer, method, params, invocation)


def answer(method, params, invocation):
    if method == "Notify":
        _app, _replaces, _icon, summary, body, _actions, hints = params.unpack()[:7]
        shown[0] += 1
        print(json.dumps({"summary": summary, "body": body, "hints": hints}, ensure_ascii=False, default=repr),
              flush=True)
        invocation.return_value(GLib.Variant("(u)", (shown[0],)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "body-markup", "body-hyperlinks", "body-images"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test-notifications", "orvane", "1", "1.2")))
    else:
        invocation.return_value(None)
    return GLib.SOURCE_REMOVE


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(SERVICE).interfaces[0]
    bus.register_object("/org/freedesktop/Notifications", info, on_call, None, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("name lost", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
