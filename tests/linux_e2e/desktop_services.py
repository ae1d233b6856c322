#!/usr/bin/python3
"""The desktop's side of the tray and the notifications for the end-to-end tests, on the session
bus: a StatusNotifierWatcher (the tray host), which reads the registered item's menu over
com.canonical.dbusmenu and clicks its entries, and a notification service
(org.freedesktop.Notifications), which records each notification and can click it.

    desktop_services.py EVENTS COMMANDS

EVENTS gets one JSON object a line: {"event": "ready"}, {"event": "item", ...},
{"event": "menu", "labels": [...]}, {"event": "clicked", "label": ...},
{"event": "notify", "id": N, "title": ..., "body": ...}.
COMMANDS is read as lines are added: "menu", "click <label>", "activate <notification id>".
"""
import json
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

NOTIFICATIONS_XML = """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""


class Services:
    def __init__(self, events, commands):
        self.events = open(events, "a", buffering=1)
        self.commands = open(commands, "a+")
        self.commands.seek(0)
        self.pending = ""
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.item = None  # (bus name, object path)
        self.next_id = 1
        self.names = 0
        for xml, path, name in ((WATCHER_XML, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher"),
                                (NOTIFICATIONS_XML, "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications")):
            info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
            self.bus.register_object(path, info, self.call, self.get_property, None)
            Gio.bus_own_name_on_connection(self.bus, name, Gio.BusNameOwnerFlags.NONE, self.owned, None)
        GLib.timeout_add(100, self.read_commands)

    def log(self, **event):
        self.events.write(json.dumps(event) + "\n")

    def owned(self, connection, name):
        self.names += 1
        if self.names == 2:
            self.log(event="ready")

    def get_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [f"{self.item[0]}{self.item[1]}"] if self.item else [])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        if method == "RegisterStatusNotifierItem":
            service = args[0]
            self.item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            self.log(event="item", bus=self.item[0], path=self.item[1])
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        elif method == "Notify":
            nid = args[1] or self.next_id
            self.next_id = max(self.next_id, nid) + 1
            self.log(event="notify", id=nid, title=args[3], body=args[4], actions=list(args[5]))
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "tessark", "1", "1.2")))

    def menu(self):
        """The item's menu entries as (id, label) pairs; separators have the label ""."""
        menu_path = self.bus.call_sync(self.item[0], self.item[1], "org.freedesktop.DBus.Properties", "Get",
                                       GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                                       None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        layout = self.bus.call_sync(self.item[0], menu_path, "com.canonical.dbusmenu", "GetLayout",
                                    GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000,
                                    None).unpack()[1]
        entries = []
        for child in layout[2]:
            cid, props, _ = child
            if props.get("visible", True) is False:
                continue
            label = "" if props.get("type") == "separator" else props.get("label", "").replace("_", "")
            entries.append((cid, label))
        return menu_path, entries

    def read_commands(self):
        self.pending += self.commands.read()
        while "\n" in self.pending:
            line, self.pending = self.pending.split("\n", 1)
            try:
                self.command(line.strip())
            except Exception as error:  # reported to the test, which decides
                self.log(event="error", command=line, error=str(error))
        return True

    def command(self, line):
        word, _, rest = line.partition(" ")
        if word == "menu":
            self.log(event="menu", labels=[label for _, label in self.menu()[1]])
        elif word == "click":
            path, entries = self.menu()
            cid = next(cid for cid, label in entries if label == rest)
            self.bus.call_sync(self.item[0], path, "com.canonical.dbusmenu", "Event",
                               GLib.Variant("(isvu)", (cid, "clicked", GLib.Variant("i", 0), int(time.time()))),
                               None, Gio.DBusCallFlags.NONE, 5000, None)
            self.log(event="clicked", label=rest)
        elif word == "activate":
            self.bus.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                 "ActionInvoked", GLib.Variant("(us)", (int(rest), "default")))
            self.log(event="activated", id=int(rest))


def main():
    Services(sys.argv[1], sys.argv[2])
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
