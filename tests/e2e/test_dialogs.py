"""An exit while the runtime's page has a dialog of the web view up: the
page opens it once loaded (QV_EXAMPLE_DIALOG of examples/client-runtime), the
test waits until it is on screen, then ends the shell by SIGTERM or the tray's
quit item. The shell ends within the usual bound with the exit's records and
its runtime shut down, whether the dialog runs a loop of its own inside the
event loop (print) or not. A dialog the user dismisses leaves the shell as it
was."""

import contextlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import TIME_SCALE, Shell, wait_until  # noqa: E402
from runtime_support import (  # noqa: E402
    events, free_port, page_reports, process_gone, read_record, ready_file, records_of, runtime_env, wait_for_event)
from tray_host import TrayHost  # noqa: E402

QUIT = "退出 Quorvale"
# The usual bound of an exit: the runtime's shutdown blocks it about 9 s at most.
EXIT_BOUND = 10

# How each kind of dialog is put on screen: by the page alone, or by a click
# into the page (file and colour choosers and the option menu need a user's
# gesture), and whether it is a window of its own or drawn inside the view.
DIALOGS = {
    "print": {"click": False, "window": True},
    "print_frame": {"click": False, "window": True},  # print() in a frame of another origin
    "file": {"click": True, "window": True},
    "color": {"click": True, "window": True},
    "select": {"click": True, "window": True},  # the option menu's popup
    "alert": {"click": False, "window": False},
    "prompt": {"click": False, "window": False},
    "auth": {"click": False, "window": False},  # HTTP Basic credentials for a frame
}


def shell_toplevels(pid):
    """The viewable windows on the root that carry the process's _NET_WM_PID."""
    result = []
    for line in subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout.splitlines():
        match = re.match(r"^\s*(0x[0-9a-f]+) ", line)
        if not match:
            continue
        wid = int(match.group(1), 16)
        owner = re.search(r"= (\d+)", subprocess.run(["xprop", "-id", str(wid), "_NET_WM_PID"], capture_output=True,
                                                     text=True).stdout)
        if owner and int(owner.group(1)) == pid and harness.window_viewable(wid):
            result.append(wid)
    return result


def screen_pixel(x, y):
    """The (r, g, b) of one pixel of the screen, 8 bits each."""
    text = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                          capture_output=True, text=True).stdout
    found = re.search(r"\((\d+),(\d+),(\d+)", text.splitlines()[-1] if text else "")
    return tuple(int(v) for v in found.groups()) if found else None


class DialogCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="qv-dialogs-")
        self.addCleanup(self.scratch.cleanup)

    @contextlib.contextmanager
    def dialog_up(self, kind):
        """A shell whose page has a dialog of `kind` up: yields the shell, its
        window, the dialog's window (None for one drawn in the view) and the
        runtime's pid; ends what is left of them afterwards, so that the next
        case meets no earlier shell."""
        self.port = free_port()
        self.record = os.path.join(self.scratch.name, f"record-{kind}.json")
        runtime = None
        with Shell(env=runtime_env(self.port, self.record, dialog=kind)) as shell:
            try:
                wid = shell.wait_for_window()
                wait_for_event(shell, "runtime_ready", 30)
                runtime = read_record(self.record)["pid"]
                yield shell, wid, self.open_dialog(shell, kind, wid), runtime
            finally:
                if runtime is not None:
                    self.kill_if_running(runtime)

    def page_reported(self, event):
        return [r for r in page_reports(self.port) if r.get("event") == event]

    def open_dialog(self, shell, kind, wid):
        how = DIALOGS[kind]
        wait_until(lambda: self.page_reported("dialog_opening"), 40, interval=0.2,
                   message=f"the page did not open its {kind} dialog: {page_reports(self.port)}")
        if how["click"]:
            wait_until(lambda: self.page_reported("dialog_armed"), 20, interval=0.2,
                       message="the page did not put its control up")
            subprocess.run(["xdotool", "mousemove", "--window", str(wid), "400", "300", "click", "1"], check=True)
        if how["window"]:
            def dialog_window():
                others = [w for w in shell_toplevels(shell.pid) if w != wid]
                return others[0] if others else None
            return wait_until(dialog_window, 30, interval=0.2, message=f"no {kind} dialog window came up")
        # A dialog inside the view dims the page around it; the page's own
        # background is near white.
        geometry = harness.window_geometry(wid)
        corner = (geometry["x"] + 8, geometry["y"] + 8)
        wait_until(lambda: (lambda p: p and max(p) < 200)(screen_pixel(*corner)), 30, interval=0.2,
                   message=f"the {kind} dialog did not dim the page: {screen_pixel(*corner)}")
        return None

    @staticmethod
    def kill_if_running(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass

    def wait_for_exit(self, shell):
        try:
            return shell.wait(EXIT_BOUND * TIME_SCALE)
        except subprocess.TimeoutExpired:
            self.fail(f"no exit within {EXIT_BOUND * TIME_SCALE:.0f} s; records: {events(shell)}")

    def assert_event_loop_exit(self, shell, runtime):
        """The exit's records after the end of the event loop, in order, and
        the runtime asked to stop and gone."""
        self.assertEqual(self.wait_for_exit(shell), 0, shell.stderr())
        names = events(shell)
        tail = names[names.index("runtime_ready") + 1:]
        self.assertEqual(tail, ["app_exit_runtime", "runtime_shutdown_requested"], names)
        requested = records_of(shell, "runtime_shutdown_requested")[0]["extra"]
        self.assertEqual((requested["source"], requested["result"]), ("run_event_exit", "Accepted"))
        self.assert_runtime_gone(shell, runtime)

    def assert_runtime_gone(self, shell, runtime):
        wait_until(lambda: process_gone(runtime), 10, message=f"the runtime {runtime} still runs")
        self.assertTrue(read_record(self.record).get("exited_by_request"))
        self.assertFalse(os.path.exists(ready_file(shell)))


class PrintDialogExitTest(DialogCase):
    """The print dialog runs its own loop inside the event loop (gtk_dialog_run)."""

    def test_sigterm_ends_the_shell_while_the_print_dialog_is_up(self):
        for kind in ("print", "print_frame"):
            with self.subTest(kind=kind), self.dialog_up(kind) as (shell, _, _, runtime):
                shell.proc.send_signal(signal.SIGTERM)
                self.assert_event_loop_exit(shell, runtime)

    def test_the_quit_item_ends_the_shell_while_the_print_dialog_is_up(self):
        host = TrayHost().start()
        self.addCleanup(host.stop)
        with self.dialog_up("print") as (shell, _, _, runtime):
            host.click_menu_label(host.wait_for_item(30), QUIT)
            self.assertEqual(self.wait_for_exit(shell), 0, shell.stderr())
            names = events(shell)
            self.assertEqual(names[names.index("runtime_ready") + 1:],
                             ["app_exit_requested", "runtime_shutdown_requested", "app_exit_completed"], names)
            self.assertEqual(records_of(shell, "runtime_shutdown_requested")[0]["extra"]["source"], "tray_or_menu")
            self.assert_runtime_gone(shell, runtime)

    def test_a_dismissed_print_dialog_leaves_the_shell_as_it_was(self):
        with self.dialog_up("print") as (shell, wid, dialog, runtime):
            records = len(shell.log_records())
            # As a user would: the dialog takes the keyboard, then Escape.
            subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog), "key", "Escape"], check=True)
            wait_until(lambda: dialog not in shell_toplevels(shell.pid), 20,
                       message="Escape did not dismiss the dialog")
            self.assertTrue(shell.running())
            self.assertTrue(harness.window_viewable(wid))
            self.assertFalse(process_gone(runtime))
            self.assertEqual(len(shell.log_records()), records)
            shell.proc.send_signal(signal.SIGTERM)
            self.assert_event_loop_exit(shell, runtime)


class OtherDialogExitTest(DialogCase):
    """Dialogs that the engine shows without a loop of their own."""

    def test_sigterm_ends_the_shell_while_a_dialog_is_up(self):
        for kind in ("file", "color", "select", "alert", "prompt", "auth"):
            with self.subTest(kind=kind), self.dialog_up(kind) as (shell, _, _, runtime):
                shell.proc.send_signal(signal.SIGTERM)
                self.assert_event_loop_exit(shell, runtime)


if __name__ == "__main__":
    unittest.main()
