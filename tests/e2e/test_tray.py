"""The tray icon and its menu, driven the way a panel drives them: this test
owns org.kde.StatusNotifierWatcher, receives the shell's item, reads it, and
clicks the icon and the menu rows. The shell runs the example client runtime.
"""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_until  # noqa: E402
from tray_host import TrayHost  # noqa: E402

SOURCE_DIR = os.environ.get("QV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLE_RUNTIME = os.path.join(SOURCE_DIR, "examples", "client-runtime")

TRAY_ID = "quorvale-desktop-tray"
ROWS = [("text", "显示主窗口"), ("text", "重新加载界面"), ("text", "强制刷新界面"), ("text", "在浏览器中打开"),
        ("separator", None), ("text", "退出 Quorvale")]
SHOW, RELOAD, HARD_RELOAD, BROWSER, QUIT = "显示主窗口", "重新加载界面", "强制刷新界面", "在浏览器中打开", "退出 Quorvale"

# How long a click that should do nothing is given to show that it does nothing.
QUIET_PERIOD = 1.5


# -- fixtures -----------------------------------------------------------------
def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def png_rgba(png):
    """Straight RGBA bytes of an 8-bit RGBA, non-interlaced PNG."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, header = 8, b"", None
    while at < len(png):
        length, kind = struct.unpack_from(">I4s", png, at)
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), header
    raw, stride, bpp = zlib.decompress(idat), width * 4, 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, b"".join(rows)


def window_icon_rgba():
    """The 16-pixel image of icons/icon.ico, the window icon the shell is built with."""
    with open(os.path.join(SOURCE_DIR, "icons", "icon.ico"), "rb") as f:
        ico = f.read()
    (count,) = struct.unpack_from("<H", ico, 4)
    for i in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        if (width, height) == (16, 16):
            return png_rgba(ico[offset:offset + size])
    raise AssertionError("icons/icon.ico has no 16-pixel image")


def install_fake_browser(shell):
    """Makes a recording script the default handler for http URIs in the shell's
    per-user folders; returns the file it appends each URI to."""
    record = os.path.join(shell.root, "browser-opened.txt")
    script = os.path.join(shell.root, "fake-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(script, 0o755)
    apps = os.path.join(shell.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "qv-fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake Browser\nNoDisplay=true\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(shell.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=qv-fake-browser.desktop\n"
                "x-scheme-handler/https=qv-fake-browser.desktop\n")
    return record


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def events(shell):
    return [record.get("extra", {}).get("event") for record in shell.log_records()]


def wait_for_event(shell, event, timeout=30, pred=None):
    def found():
        if not shell.running():
            raise RuntimeError(f"the shell ended with status {shell.proc.returncode}: {shell.stderr()}")
        for record in shell.log_records():
            extra = record.get("extra", {})
            if extra.get("event") == event and (pred is None or pred(extra)):
                return extra
        return None
    return wait_until(found, timeout, message=f"no log record {event!r} within {timeout} s")


def process_gone(pid):
    """No longer running: absent, or a zombie waiting for its reaper."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return True


def http_json(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as answer:
        return json.loads(answer.read().decode("utf-8"))


def page_reports(port, event=None):
    reports = http_json(port, "/reports")
    return [r for r in reports if event is None or r.get("event") == event]


class TrayCase(unittest.TestCase):
    """Each test gets a watcher, a port, a record file for the example runtime
    and its own per-user folders."""

    def setUp(self):
        self.port = free_port()
        self.host = TrayHost()
        self.addCleanup(self.host.stop)

    def start_window_manager(self):
        """For a test that minimises or asks for the active window. Before the
        shell: GTK looks again for a window manager only every 15 s."""
        self.addCleanup(harness.start_openbox().stop)

    def make_shell(self, **env):
        base = {"QUORVALE_CLIENT_ROOT": EXAMPLE_RUNTIME, "QUORVALE_CLIENT_PYTHON": harness.SYSTEM_PYTHON,
                "QUORVALE_CLIENT_BIND_PORT": str(self.port), "QUORVALE_CLIENT_ATTACH_EXISTING": None}
        base.update(env)
        shell = harness.Shell(env=base)
        shell.env["QV_EXAMPLE_RECORD"] = os.path.join(shell.root, "runtime-record.json")
        self.browser_record = install_fake_browser(shell)
        self.addCleanup(shell.__exit__, None, None, None)
        return shell

    def runtime_record(self, shell):
        with open(shell.env["QV_EXAMPLE_RECORD"]) as f:
            return json.load(f)

    def start_with_host(self, **env):
        """Host first, then the shell; returns the shell and its registered item."""
        self.host.start()
        shell = self.make_shell(**env).start()
        return shell, self.host.wait_for_item(30)

    def start_with_hidden_window(self):
        """A shell whose runtime never gets ready, its window closed (hidden)."""
        shell, item = self.start_with_host(QV_EXAMPLE_NEVER_READY="1")
        wid = shell.wait_for_window()
        harness.close_window(wid)
        wait_until(lambda: not harness.window_viewable(wid), 10, message="close did not hide the window")
        return shell, item, wid

    def wait_for_page(self, shell):
        wait_for_event(shell, "runtime_ready")
        return wait_until(lambda: page_reports(self.port, "load"), 30, message="the runtime's page never loaded")

    def assert_quiet(self, shell, wid, *, viewable, records_before=None):
        """Nothing happened: no record written (since records_before, or from
        now on), window unchanged, no browser."""
        before = len(shell.log_records()) if records_before is None else records_before
        time.sleep(QUIET_PERIOD)
        self.assertTrue(shell.running())
        self.assertEqual(len(shell.log_records()), before)
        self.assertEqual(harness.window_viewable(wid), viewable)
        self.assertEqual(read_lines(self.browser_record), [])


# -- the item -------------------------------------------------------------------
class TrayItemTest(TrayCase):
    def test_item_shows_its_id_icon_and_six_row_menu(self):
        shell, item = self.start_with_host(QV_EXAMPLE_NEVER_READY="1")
        props = self.host.properties(item)
        self.assertEqual(props["Id"], TRAY_ID)
        self.assertIs(props["ItemIsMenu"], False)
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Category"], "ApplicationStatus")
        self.assertEqual(props["Title"], "")
        self.assertEqual(props["ToolTip"], ("", [], "", ""))
        self.assertEqual(props["IconName"], "")

        width, height, rgba = window_icon_rgba()
        argb = b"".join(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])) for i in range(0, len(rgba), 4))
        self.assertEqual(len(props["IconPixmap"]), 1)
        got_w, got_h, got_data = props["IconPixmap"][0]
        self.assertEqual((got_w, got_h), (width, height))
        self.assertEqual(bytes(got_data), argb)

        self.assertEqual(self.host.menu_rows(item), ROWS)
        # Plain items: enabled, no check mark, accelerator or icon.
        for _id, row in self.host.menu_layout(item):
            self.assertTrue(row.get("enabled", True))
            self.assertTrue(row.get("visible", True))
            for key in ("toggle-type", "shortcut", "icon-name", "icon-data", "children-display"):
                self.assertNotIn(key, row)

    def test_item_registers_with_a_host_that_comes_later_and_again_after_a_restart(self):
        shell = self.make_shell(QV_EXAMPLE_NEVER_READY="1").start()
        wait_for_event(shell, "app_setup")
        shell.wait_for_window()
        time.sleep(0.5)
        self.host.start()
        first = self.host.wait_for_item(15)
        self.assertEqual(self.host.properties(first)["Id"], TRAY_ID)

        self.host.stop()
        restarted = TrayHost().start()
        self.addCleanup(restarted.stop)
        again = restarted.wait_for_item(15)
        self.assertEqual(restarted.menu_rows(again), ROWS)


# -- clicks on the icon -----------------------------------------------------------
class TrayClickTest(TrayCase):
    def test_left_click_shows_restores_and_focuses_the_window_other_clicks_do_not(self):
        self.start_window_manager()
        shell, item, wid = self.start_with_hidden_window()
        # One quiet period for both clicks: an effect of either shows there.
        records = len(shell.log_records())
        self.host.context_menu(item)
        self.host.secondary_activate(item)
        self.assert_quiet(shell, wid, viewable=False, records_before=records)

        self.host.activate(item, 10, 20)
        wait_until(lambda: harness.window_viewable(wid), 10, message="Activate did not show the hidden window")
        wait_until(lambda: active_window() == wid, 10, message="Activate did not focus the window")

        harness.iconify_window(wid)
        wait_until(lambda: harness.window_state(wid) == "Iconic", 10, message="the window did not minimise")
        self.host.context_menu(item)
        self.host.secondary_activate(item)
        time.sleep(QUIET_PERIOD)
        self.assertEqual(harness.window_state(wid), "Iconic")

        self.host.activate(item)
        wait_until(lambda: harness.window_state(wid) == "Normal" and harness.window_viewable(wid), 10,
                   message="Activate did not restore the minimised window")
        wait_until(lambda: active_window() == wid, 10, message="Activate did not focus the restored window")
        self.assertNotIn("window_reload", events(shell))


def active_window():
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
    return int(out) if out.isdigit() else None


# -- the menu rows ---------------------------------------------------------------
class TrayMenuTest(TrayCase):
    def test_show_brings_back_a_hidden_or_minimised_window(self):
        self.start_window_manager()
        shell, item, wid = self.start_with_hidden_window()
        self.host.click_menu_label(item, SHOW)
        wait_until(lambda: harness.window_viewable(wid), 10, message="show did not show the window")
        harness.iconify_window(wid)
        wait_until(lambda: harness.window_state(wid) == "Iconic", 10)
        self.host.click_menu_label(item, SHOW)
        wait_until(lambda: harness.window_state(wid) == "Normal", 10, message="show did not restore the window")
        wait_until(lambda: active_window() == wid, 10)

    def test_reload_and_hard_reload_call_the_page_hooks(self):
        shell, item = self.start_with_host()
        loads = len(self.wait_for_page(shell))
        self.host.click_menu_label(item, RELOAD)
        wait_until(lambda: page_reports(self.port, "reload_hook"), 15, message="the soft reload hook was not called")
        wait_for_event(shell, "window_reload")
        self.host.click_menu_label(item, HARD_RELOAD)
        hard = wait_until(lambda: page_reports(self.port, "hard_reload_hook"), 15,
                          message="the hard reload hook was not called")
        wait_for_event(shell, "window_hard_reload")
        self.assertEqual(hard[-1]["state"]["reload_calls"], 1)
        # The hooks reload nothing themselves.
        time.sleep(QUIET_PERIOD)
        self.assertEqual(len(page_reports(self.port, "load")), loads)

    def test_reloads_without_hooks_reload_the_page(self):
        shell, item = self.start_with_host(QV_EXAMPLE_NO_HOOKS="1")
        loads = len(self.wait_for_page(shell))
        self.host.click_menu_label(item, RELOAD)
        wait_until(lambda: len(page_reports(self.port, "load")) > loads, 15, message="no soft reload")
        loads = len(page_reports(self.port, "load"))
        self.host.click_menu_label(item, HARD_RELOAD)
        reloaded = wait_until(lambda: page_reports(self.port, "load")[loads:], 15, message="no hard reload")
        self.assertIn("_qv_reload=", reloaded[-1]["href"])
        self.assertIn("desktop_shell_host=shell", reloaded[-1]["href"])

    def test_browser_opens_the_runtime_address_even_while_the_runtime_starts(self):
        shell, item = self.start_with_host(QV_EXAMPLE_READY_DELAY="60")
        wait_for_event(shell, "runtime_spawned")
        records = len(shell.log_records())
        self.host.click_menu_label(item, BROWSER)
        opened = wait_until(lambda: read_lines(self.browser_record), 15, message="no browser was started")
        self.assertEqual(opened, [f"http://127.0.0.1:{self.port}/?desktop_shell_host=shell"])
        time.sleep(0.5)
        self.assertEqual(len(shell.log_records()), records, "the browser item logs nothing")
        self.assertNotIn("runtime_ready", events(shell))

    def test_unknown_menu_ids_do_nothing(self):
        shell, item, wid = self.start_with_hidden_window()
        layout = self.host.menu_layout(item)
        separator_id = next(i for i, props in layout if props.get("type") == "separator")
        for dbusmenu_id in (separator_id, 0):
            self.host.click_menu_id(item, dbusmenu_id)
        try:
            self.host.click_menu_id(item, max(i for i, _ in layout) + 100)
        except Exception:
            pass  # the menu may refuse an id it does not have
        self.assert_quiet(shell, wid, viewable=False)


# -- quit ------------------------------------------------------------------------
class TrayQuitTest(TrayCase):
    def test_quit_shuts_the_launched_runtime_down_once_and_exits_zero(self):
        shell, item = self.start_with_host(QV_EXAMPLE_STUBBORN_CHILD="1")
        self.wait_for_page(shell)
        ready_file = wait_for_event(shell, "app_setup")["ready_file"]
        self.assertTrue(os.path.exists(ready_file))
        record = self.runtime_record(shell)
        runtime_pid, children = record["pid"], record["children"]
        token = record["argv"][record["argv"].index("--shutdown-token") + 1]
        self.assertTrue(children)

        self.host.click_menu_label(item, QUIT)
        self.assertEqual(shell.wait(30), 0)

        names = events(shell)
        self.assertEqual(names.count("app_exit_requested"), 1)
        self.assertEqual(names.count("app_exit_completed"), 1)
        self.assertNotIn("app_exit_runtime", names)
        self.assertLess(names.index("app_exit_requested"), names.index("runtime_shutdown_requested"))
        self.assertLess(names.index("runtime_shutdown_requested"), names.index("app_exit_completed"))
        for record in shell.log_records():
            if record["extra"]["event"] in ("app_exit_requested", "app_exit_completed"):
                self.assertEqual(record["extra"]["source"], "tray_or_menu")
        shutdowns = [r for r in self.runtime_record(shell)["requests"] if r["path"] == "/client/shutdown"]
        self.assertEqual(len(shutdowns), 1)
        self.assertEqual(shutdowns[0]["headers"].get("x-qv-shell-shutdown-token"), token)
        for pid in (runtime_pid, *children):
            wait_until(lambda: process_gone(pid), 10, message=f"process {pid} still runs")
        self.assertFalse(os.path.exists(ready_file))

    def test_quit_leaves_an_attached_runtime_running_and_deletes_the_ready_file(self):
        runtime_record = os.path.join(self.make_scratch(), "attached-record.json")
        runtime = subprocess.Popen(
            [harness.SYSTEM_PYTHON, os.path.join(EXAMPLE_RUNTIME, "main.py"), "--bind-port", str(self.port),
             "--shutdown-token", "not-the-shells"],
            env=dict(os.environ, QV_EXAMPLE_RECORD=runtime_record), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (runtime.kill(), runtime.wait()))
        wait_until(lambda: _answers(self.port), 15, message="the attached runtime did not start")

        shell, item = self.start_with_host(QUORVALE_CLIENT_ATTACH_EXISTING="1")
        wait_for_event(shell, "runtime_attach_existing")
        ready_file = wait_for_event(shell, "app_setup")["ready_file"]
        with open(ready_file, "w") as f:
            f.write("{}")

        self.host.click_menu_label(item, QUIT)
        self.assertEqual(shell.wait(30), 0)
        self.assertIsNone(runtime.poll(), "the attached runtime was ended")
        self.assertTrue(_answers(self.port))
        with open(runtime_record) as f:
            requests = json.load(f)["requests"]
        self.assertFalse([r for r in requests if r["path"] == "/client/shutdown"])
        self.assertFalse(os.path.exists(ready_file))
        names = events(shell)
        self.assertEqual((names.count("app_exit_requested"), names.count("app_exit_completed")), (1, 1))
        self.assertNotIn("app_exit_runtime", names)
        self.assertNotIn("runtime_spawned", names)

    def make_scratch(self):
        folder = tempfile.mkdtemp(prefix="qv-tray-")
        self.addCleanup(shutil.rmtree, folder, True)
        return folder


def _answers(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=2) as answer:
            return answer.status == 200
    except OSError:
        return False


# -- no session bus ----------------------------------------------------------------
class TrayBuildFailureTest(TrayCase):
    def test_without_a_session_bus_the_program_ends_with_a_clear_message(self):
        shell = self.make_shell()
        shell.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(shell.root, "no-bus-here")
        shell.start()
        status = shell.wait(30)
        self.assertNotEqual(status, 0)
        self.assertIn("failed to connect to the session bus", shell.stderr())
        names = events(shell)
        self.assertEqual(names, ["app_setup"])
        self.assertFalse(os.path.exists(shell.env["QV_EXAMPLE_RECORD"]), "a runtime was started")


if __name__ == "__main__":
    unittest.main()
