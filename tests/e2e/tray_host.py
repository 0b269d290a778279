"""A notification-area host for tests: owns org.kde.StatusNotifierWatcher on
the session bus, records the items that register, and drives an item and its
com.canonical.dbusmenu menu the way a panel does.

The watcher serves its calls from a GLib main loop on a thread of its own, on
a private bus connection, so that stop() (closing that connection) looks to
the items like a watcher that has gone away.
"""
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import TIME_SCALE  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

_WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def _bus_address():
    return Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)


def _private_connection():
    return Gio.DBusConnection.new_for_address_sync(
        _bus_address(),
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


class Registration:
    """One RegisterStatusNotifierItem call: where the item lives."""

    def __init__(self, service, bus_name, path, sender):
        self.service, self.bus_name, self.path, self.sender = service, bus_name, path, sender

    def __repr__(self):
        return f"Registration({self.service!r} -> {self.bus_name} {self.path})"


class TrayHost:
    def __init__(self):
        self._lock = threading.Condition()
        self._registrations = []
        self._thread = None
        self._loop = None
        self._context = None
        self._watcher_conn = None
        # Calls to items are made synchronously from the test's thread on a
        # connection of their own.
        self._client = _private_connection()

    # --- the watcher ---------------------------------------------------------
    def start(self):
        """Owns the watcher name; returns once it is owned and serving."""
        ready = threading.Event()
        failure = []

        def run():
            self._context = GLib.MainContext.new()
            self._context.push_thread_default()
            try:
                conn = _private_connection()
                info = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML).interfaces[0]
                conn.register_object(WATCHER_PATH, info, self._on_call, self._on_get_property, None)
                reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RequestName", GLib.Variant("(su)", (WATCHER_NAME, 4)),  # DO_NOT_QUEUE
                                       GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
                if reply.unpack()[0] != 1:
                    raise RuntimeError(f"could not own {WATCHER_NAME}: reply {reply.unpack()[0]}")
                conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierHostRegistered", None)
                self._watcher_conn = conn
                self._loop = GLib.MainLoop.new(self._context, False)
            except Exception as error:  # reported to start()'s caller
                failure.append(error)
                ready.set()
                self._context.pop_thread_default()
                return
            ready.set()
            self._loop.run()
            self._context.pop_thread_default()

        self._thread = threading.Thread(target=run, name="tray-host", daemon=True)
        self._thread.start()
        if not ready.wait(10 * TIME_SCALE):
            raise TimeoutError(f"the watcher did not own {WATCHER_NAME} within {10 * TIME_SCALE:.0f} s")
        if failure:
            raise failure[0]
        return self

    def stop(self):
        """Drops the watcher's connection (and with it the name) and ends its loop."""
        if not self._thread:
            return
        conn, loop = self._watcher_conn, self._loop

        def close(*_):
            conn.close_sync(None)
            loop.quit()
            return False

        src = GLib.idle_source_new()
        src.set_callback(close)
        src.attach(self._context)
        self._thread.join(10)
        self._thread = None
        with self._lock:
            self._registrations.clear()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _on_call(self, conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            if service.startswith("/"):
                bus_name, item_path = sender, service
            else:
                bus_name, item_path = service, "/StatusNotifierItem"
            with self._lock:
                self._registrations.append(Registration(service, bus_name, item_path, sender))
                self._lock.notify_all()
            invocation.return_value(None)
            conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (bus_name + item_path,)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_get_property(self, conn, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", [r.bus_name + r.path for r in self._registrations])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    # --- registrations -------------------------------------------------------
    def registrations(self):
        with self._lock:
            return list(self._registrations)

    def wait_for_item(self, timeout=15.0, count=1):
        """The count-th registration, waiting up to timeout seconds (scaled as
        the harness's waits are) for it."""
        deadline = time.monotonic() + timeout * TIME_SCALE
        with self._lock:
            while len(self._registrations) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no tray item registered within {timeout} s "
                                       f"({len(self._registrations)} so far)")
                self._lock.wait(left)
            return self._registrations[count - 1]

    # --- driving an item -----------------------------------------------------
    def _call(self, bus_name, path, interface, method, args, reply_type=None, timeout_ms=10000):
        reply = self._client.call_sync(bus_name, path, interface, method, args,
                                       GLib.VariantType(reply_type) if reply_type else None,
                                       Gio.DBusCallFlags.NONE, timeout_ms, None)
        return reply.unpack() if reply is not None else None

    def properties(self, item):
        """Every property of the item, unpacked into Python values."""
        (props,) = self._call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")
        return props

    def activate(self, item, x=0, y=0):
        self._call(item.bus_name, item.path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (x, y)))

    def secondary_activate(self, item, x=0, y=0):
        self._call(item.bus_name, item.path, ITEM_INTERFACE, "SecondaryActivate", GLib.Variant("(ii)", (x, y)))

    def context_menu(self, item, x=0, y=0):
        self._call(item.bus_name, item.path, ITEM_INTERFACE, "ContextMenu", GLib.Variant("(ii)", (x, y)))

    def menu_path(self, item):
        return self.properties(item)["Menu"]

    def menu_layout(self, item):
        """The menu's rows below its root: a list of (dbusmenu id, properties)."""
        revision, (root_id, root_props, children) = self._call(
            item.bus_name, self.menu_path(item), MENU_INTERFACE, "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child_id, props) for child_id, props, _grandchildren in children]

    def menu_rows(self, item):
        """The menu as the user sees it: ("separator", None) or ("text", label)."""
        rows = []
        for _id, props in self.menu_layout(item):
            if props.get("type") == "separator":
                rows.append(("separator", None))
            else:
                rows.append(("text", props.get("label")))
        return rows

    def click_menu_id(self, item, dbusmenu_id):
        self._call(item.bus_name, self.menu_path(item), MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (dbusmenu_id, "clicked", GLib.Variant("s", ""), 0)))

    def click_menu_label(self, item, label):
        """Clicks the row with this label (as a panel does after a user's choice)."""
        for dbusmenu_id, props in self.menu_layout(item):
            if props.get("label") == label:
                self.click_menu_id(item, dbusmenu_id)
                return
        raise KeyError(f"no menu row labelled {label!r}")
