#!/usr/bin/python3
"""Stand-ins for the desktop session's services, on the session bus the test runs on (dbus-run-session):
a notification server (org.freedesktop.Notifications), a screen saver (org.freedesktop.ScreenSaver) and the
user's systemd manager (org.freedesktop.systemd1, its unit-file and job calls only). Every call is written to
the log, one line each; "ready" once the names are owned.

  session-standin.py LOG [--no-systemd] [--no-notifications] [--no-screensaver] [--invoke LABEL]

--invoke LABEL: after a notification, the user presses its button LABEL (ActionInvoked with its key)."""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.systemd1.Manager">
    <method name="Reload"/>
    <method name="EnableUnitFiles">
      <arg type="as" direction="in"/><arg type="b" direction="in"/><arg type="b" direction="in"/>
      <arg type="b" direction="out"/><arg type="a(sss)" direction="out"/>
    </method>
    <method name="DisableUnitFiles">
      <arg type="as" direction="in"/><arg type="b" direction="in"/><arg type="a(sss)" direction="out"/>
    </method>
    <method name="RestartUnit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="StopUnit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
</node>
"""

log_path = sys.argv[1]
args = sys.argv[2:]
invoke = args[args.index("--invoke") + 1] if "--invoke" in args else None
names = []
if "--no-screensaver" not in args:
    names.append("org.freedesktop.ScreenSaver")
if "--no-notifications" not in args:
    names.append("org.freedesktop.Notifications")
if "--no-systemd" not in args:
    names.append("org.freedesktop.systemd1")

log = open(log_path, "a", buffering=1)
node = Gio.DBusNodeInfo.new_for_xml(XML)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
state = {"id": 0, "cookie": 0, "holders": {}, "watches": {}}


def write(line):
    log.write(line + "\n")


def owner_gone(connection, name, cookie):
    if cookie in state["holders"]:
        del state["holders"][cookie]
        write(f"Released {cookie} (its caller left the bus)")


def call(connection, sender, path, interface, method, params, invocation):
    p = params.unpack()
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "test", "1", "1.2")))
    elif method == "Notify":
        state["id"] += 1
        nid = state["id"]
        actions = p[5]
        pairs = [f"{actions[i]}={actions[i + 1]}" for i in range(0, len(actions) - 1, 2)]
        hints = p[6]
        write(f"Notify id={nid} app={p[0]} summary={p[3]} body={p[4]} actions={';'.join(pairs)} "
              f"desktop-entry={hints.get('desktop-entry', '')}")
        invocation.return_value(GLib.Variant("(u)", (nid,)))
        if invoke:
            for i in range(0, len(actions) - 1, 2):
                if actions[i + 1] == invoke:
                    write(f"ActionInvoked id={nid} key={actions[i]}")
                    connection.emit_signal(sender, path, interface, "ActionInvoked",
                                           GLib.Variant("(us)", (nid, actions[i])))
    elif method == "CloseNotification":
        write(f"CloseNotification id={p[0]}")
        invocation.return_value(None)
    elif method == "Inhibit":
        state["cookie"] += 1
        cookie = state["cookie"]
        state["holders"][cookie] = sender
        write(f"Inhibit {cookie} app={p[0]} reason={p[1]}")
        state["watches"][cookie] = Gio.bus_watch_name_on_connection(
            connection, sender, Gio.BusNameWatcherFlags.NONE, None,
            lambda c, n, cookie=cookie: owner_gone(c, n, cookie))
        invocation.return_value(GLib.Variant("(u)", (cookie,)))
    elif method == "UnInhibit":
        cookie = p[0]
        state["holders"].pop(cookie, None)
        write(f"UnInhibit {cookie}")
        invocation.return_value(None)
    elif method == "Reload":
        write("Reload")
        invocation.return_value(None)
    elif method == "EnableUnitFiles":
        write(f"EnableUnitFiles {','.join(p[0])} runtime={p[1]} force={p[2]}")
        invocation.return_value(GLib.Variant("(ba(sss))", (True, [])))
    elif method == "DisableUnitFiles":
        write(f"DisableUnitFiles {','.join(p[0])}")
        invocation.return_value(GLib.Variant("(a(sss))", ([],)))
    elif method in ("RestartUnit", "StopUnit"):
        write(f"{method} {p[0]} {p[1]}")
        invocation.return_value(GLib.Variant("(o)", ("/org/freedesktop/systemd1/job/1",)))


bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], call, None, None)
bus.register_object("/org/freedesktop/ScreenSaver", node.interfaces[1], call, None, None)
if "org.freedesktop.systemd1" in names:
    bus.register_object("/org/freedesktop/systemd1", node.interfaces[2], call, None, None)
for n in names:
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                  GLib.Variant("(su)", (n, 4)), None, Gio.DBusCallFlags.NONE, -1, None)
write("ready")
GLib.MainLoop().run()
