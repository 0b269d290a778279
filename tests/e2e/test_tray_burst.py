"""The tray item under a burst of calls from a busy or broken client: every
call is answered (or refused) in time, the item still works afterwards, and
the burst leaves no pile of threads behind.
"""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_until  # noqa: E402
from test_tray import QUIT, SHOW, TrayCase  # noqa: E402
from tray_host import ITEM_INTERFACE, MENU_INTERFACE  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

BURST = 300
# The caller's timeout for each awaited call, and how soon the item must
# answer once the burst is over: both far beyond a loaded machine's delays.
CALL_TIMEOUT_MS = 20000
ANSWER_BOUND_S = 5
# Threads the shell may add to its idle count while and after it is burst.
THREAD_ROOM = 16

UNKNOWN_METHOD = "org.freedesktop.DBus.Error.UnknownMethod"
INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs"


def bus_connection():
    """A session-bus connection of this test's own."""
    return Gio.DBusConnection.new_for_address_sync(
        Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


class ThreadPeak:
    """Samples a process's thread count on a thread of its own until stopped."""

    def __init__(self, pid):
        self.pid, self.peak, self._done = pid, thread_count(pid), threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._done.wait(0.02):
            try:
                self.peak = max(self.peak, thread_count(self.pid))
            except FileNotFoundError:
                return

    def stop(self):
        self._done.set()
        self._thread.join(5)
        return self.peak


def dbus_error_name(error):
    return Gio.DBusError.get_remote_error(error) if Gio.DBusError.is_remote_error(error) else None


class TrayBurstTest(TrayCase):
    def call(self, conn, bus_name, path, interface, method, args, timeout_ms=CALL_TIMEOUT_MS):
        """An awaited call: None when answered, else the D-Bus error's name.
        A call not answered within its timeout fails the test."""
        try:
            conn.call_sync(bus_name, path, interface, method, args, None, Gio.DBusCallFlags.NONE, timeout_ms, None)
            return None
        except GLib.Error as error:
            if error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT):
                self.fail(f"{interface}.{method} was not answered within {timeout_ms} ms")
            return dbus_error_name(error) or error.message

    def test_a_burst_of_good_and_bad_calls_is_answered_and_the_item_works_on(self):
        shell, item, wid = self.start_with_hidden_window()
        menu = self.host.menu_path(item)
        show_id = next(i for i, props in self.host.menu_layout(item) if props.get("label") == SHOW)
        idle = thread_count(shell.pid)
        peak = ThreadPeak(shell.pid)
        burst = bus_connection()

        def send(path, interface, method, args, want_reply=True):
            message = Gio.DBusMessage.new_method_call(item.bus_name, path, interface, method)
            message.set_body(args)
            if not want_reply:
                message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
            burst.send_message(message, Gio.DBusSendMessageFlags.NONE)

        # Calls whose answers nobody waits for, half of them asking for none.
        for i in range(BURST):
            send(item.path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (i, i)), want_reply=i % 2 == 0)
            send(menu, MENU_INTERFACE, "Event", GLib.Variant("(isvu)", (show_id, "clicked", GLib.Variant("s", ""), 0)))
            send(menu, MENU_INTERFACE, "AboutToShow", GLib.Variant("(i)", (0,)))
            send(item.path, ITEM_INTERFACE, "Activate", GLib.Variant("(s)", ("x",)))
        # Then calls that wait, good and bad.
        bad_calls = [
            ((item.path, ITEM_INTERFACE, "Activate", GLib.Variant("(s)", ("x",))), INVALID_ARGS),
            ((item.path, ITEM_INTERFACE, "Activate", None), INVALID_ARGS),
            ((item.path, ITEM_INTERFACE, "NoSuchMethod", None), UNKNOWN_METHOD),
            ((item.path, "org.example.NoSuchInterface", "Activate", GLib.Variant("(ii)", (0, 0))), UNKNOWN_METHOD),
            ((menu, MENU_INTERFACE, "Event", GLib.Variant("(s)", ("clicked",))), INVALID_ARGS),
            ((menu, MENU_INTERFACE, "NoSuchMethod", None), UNKNOWN_METHOD),
        ]
        for i in range(BURST):
            self.assertIsNone(self.call(burst, item.bus_name, item.path, ITEM_INTERFACE, "Activate",
                                        GLib.Variant("(ii)", (i, i))))
            self.assertIsNone(self.call(burst, item.bus_name, menu, MENU_INTERFACE, "AboutToShow",
                                        GLib.Variant("(i)", (0,))))
            (path, interface, method, args), expected = bad_calls[i % len(bad_calls)]
            self.assertEqual(self.call(burst, item.bus_name, path, interface, method, args), expected,
                             f"{interface}.{method}{args}")

        # The item answers a newcomer at once, and still shows the window.
        fresh = bus_connection()
        for interface, method, args in (("org.freedesktop.DBus.Peer", "Ping", None),
                                        ("org.freedesktop.DBus.Properties", "Get",
                                         GLib.Variant("(ss)", (ITEM_INTERFACE, "Id")))):
            started = time.monotonic()
            self.assertIsNone(self.call(fresh, item.bus_name, item.path, interface, method, args,
                                        timeout_ms=ANSWER_BOUND_S * 1000))
            self.assertLess(time.monotonic() - started, ANSWER_BOUND_S)
        wait_until(lambda: harness.window_viewable(wid), 10, message="the burst's clicks did not show the window")
        harness.close_window(wid)
        wait_until(lambda: not harness.window_viewable(wid), 10, message="close did not hide the window")
        self.host.activate(item)
        wait_until(lambda: harness.window_viewable(wid), 10, message="Activate after the burst did not show the window")

        time.sleep(1)
        self.assertLessEqual(peak.stop(), idle + THREAD_ROOM, f"idle: {idle} threads")
        self.assertLessEqual(thread_count(shell.pid), idle + THREAD_ROOM)

        # The quit item's host gets its answer (click_menu_label waits for it)
        # before the process ends.
        self.host.click_menu_label(item, QUIT)
        self.assertEqual(shell.wait(30), 0)


if __name__ == "__main__":
    unittest.main()
