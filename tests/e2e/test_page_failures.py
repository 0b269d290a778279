"""The window when the runtime's page cannot be shown: an address its engine
refuses, a runtime that is gone, a web process that dies. Each brings up the
failure page (the loading page in its error state, read through the
accessibility tree), and the tray's reload items bring the runtime's page back.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SYSTEM_PYTHON, Shell, accessible_texts, wait_until  # noqa: E402
from runtime_support import (  # noqa: E402
    default_url, free_port, page_reports, read_record, records_of, runtime_env, wait_for_event, wait_for_page,
    wait_for_record)
from tray_host import TrayHost  # noqa: E402

RELOAD, HARD_RELOAD = "重新加载界面", "强制刷新界面"
# Ports the engine never connects to for a page that a runtime can still bind
# without privileges.
RESTRICTED_PORTS = (6000, 5060, 6666, 10080)


def bindable(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def restricted_free_port():
    for port in RESTRICTED_PORTS:
        if bindable(port):
            return port
    raise unittest.SkipTest(f"every one of the restricted ports {RESTRICTED_PORTS} is taken")


def web_processes(pid):
    """The engine's web processes among the descendants of pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                name_end = (stat := f.read()).rindex(")")
        except (OSError, ValueError):
            continue
        comm, fields = stat[stat.index("(") + 1:name_end], stat[name_end + 2:].split()
        if fields[0] not in ("Z", "X"):
            children.setdefault(int(fields[1]), []).append((int(entry), comm))
    found, todo = [], [pid]
    while todo:
        for child, comm in children.get(todo.pop(), []):
            todo.append(child)
            if comm.startswith("WebKitWebProces"):
                found.append(child)
    return found


_PRESS_BUTTON = textwrap.dedent("""
    import sys
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    pid, label = int(sys.argv[1]), sys.argv[2]
    def find(node, depth):
        if node is None or depth > 60:
            return None
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == label:
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), depth + 1)
            if found is not None:
                return found
        return None
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            button = find(app, 0)
            if button is not None:
                button.get_action_iface().do_action(0)
                sys.exit(0)
    sys.exit(3)
""")


def press_page_button(pid, label):
    """Presses the page's button with that label, as a user's click does."""
    result = subprocess.run([SYSTEM_PYTHON, "-c", _PRESS_BUTTON, str(pid), label], capture_output=True, text=True,
                            timeout=60, check=False)
    if result.returncode != 0:
        raise AssertionError(f"no button {label!r} was pressed: {result.stderr}")


def page_loads(port):
    return [report for report in page_reports(port) if report.get("event") == "load"]


def page_requests(record_path):
    record = read_record(record_path) or {"requests": []}
    return [r for r in record["requests"] if r["method"] == "GET" and r["path"].split("?")[0] == "/"]


class FailurePageCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="qv-page-failures-")
        self.record = os.path.join(self.scratch, "runtime-record.json")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def wait_for_failure_page(self, shell, texts):
        """The detail line (the status line is not in the tree) holds every text."""
        found = []

        def shown():
            found[:] = accessible_texts(shell.pid)
            return any(all(text in line for text in texts) for line in found)
        try:
            wait_until(shown, 20, interval=0.5)
        except TimeoutError:
            self.fail(f"the window did not show {texts}; it shows {found}")


class RefusedAddressTest(FailurePageCase):
    def test_an_address_the_engine_refuses_shows_the_failure_page(self):
        port = restricted_free_port()
        cases = [
            # name, bind port, example runtime switches, texts on the page, logged reason
            ("restricted port", port, {}, [f"端口 {port}", "QUORVALE_CLIENT_BIND_PORT"], "restricted_port"),
            ("file address", free_port(), {"web_url": "file:///etc/hostname"},
             ["不是 http 或 https 地址", "file:///etc/hostname"], "unsupported_address"),
        ]
        for name, bind_port, example, texts, reason in cases:
            with self.subTest(name):
                record = os.path.join(self.scratch, f"record-{bind_port}.json")
                with Shell(env=runtime_env(bind_port, record, **example)) as shell:
                    ready = wait_for_event(shell, "runtime_ready", 30)
                    self.wait_for_failure_page(shell, texts)
                    failed = wait_for_event(shell, "window_page_load_failed")
                    self.assertEqual(failed["level"], "WARNING")
                    self.assertEqual(failed["extra"]["url"], ready["extra"]["url"])
                    self.assertEqual(failed["extra"]["reason"], reason)
                    self.assertEqual(page_requests(record), [], "the engine asked the runtime for its page")
                    self.assertEqual(shell.terminate(), 0)


class PageGoneTest(FailurePageCase):
    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.host = TrayHost()
        self.host.start()
        self.addCleanup(self.host.stop)

    def start(self, **example):
        shell = Shell(env=runtime_env(self.port, self.record, **example)).start()
        self.addCleanup(shell.__exit__, None, None, None)
        item = self.host.wait_for_item(30)
        wait_for_event(shell, "runtime_ready", 30)
        wait_for_page(self.port, default_url(self.port))
        return shell, item

    def kill_web_processes(self, shell):
        victims = wait_until(lambda: web_processes(shell.pid), 10, message="no web process found")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)

    def test_a_killed_web_process_shows_the_failure_page_and_a_reload_brings_the_page_back(self):
        shell, item = self.start()
        soft, hard = re.escape(default_url(self.port)) + "$", re.escape(default_url(self.port)) + r"&_qv_reload=\d{13}$"
        cases = [
            # how the user reloads, the address the runtime's page comes back on
            (RELOAD, lambda: self.host.click_menu_label(item, RELOAD), soft),
            (HARD_RELOAD, lambda: self.host.click_menu_label(item, HARD_RELOAD), hard),
            ("the failure page's own button", lambda: press_page_button(shell.pid, "重新加载"), soft),
        ]
        for crash, (how, reload, address) in enumerate(cases, start=1):
            with self.subTest(how):
                self.kill_web_processes(shell)
                ended = wait_until(lambda: records_of(shell, "window_web_process_ended")[crash - 1:], 10,
                                   message="the end of the web process was not noticed")[0]
                self.wait_for_failure_page(shell, ["页面进程已意外退出", RELOAD])
                self.assertEqual(ended["level"], "ERROR")
                self.assertEqual(ended["extra"]["reason"], "process_crashed")
                requests, loads = len(page_requests(self.record)), len(page_loads(self.port))

                reload()
                back = wait_until(lambda: page_loads(self.port)[loads:], 30,
                                  message=f"{how} did not bring the runtime's page back")
                self.assertRegex(back[0]["href"], address)
                self.assertEqual(len(page_requests(self.record)), requests + 1)
        self.assertEqual([r["extra"]["event"] for r in records_of(shell, "window_reload")
                          + records_of(shell, "window_hard_reload")], ["window_reload", "window_hard_reload"])
        self.assertEqual(shell.terminate(), 0)

    def test_a_reload_after_the_runtime_is_gone_shows_the_failure_page(self):
        shell, item = self.start(no_hooks=1)
        runtime = wait_for_record(self.record, lambda r: r["pid"])["pid"]
        os.kill(runtime, signal.SIGKILL)
        self.host.click_menu_label(item, RELOAD)
        self.wait_for_failure_page(shell, ["无法连接本地运行时", default_url(self.port)])
        failed = wait_for_event(shell, "window_page_load_failed")
        self.assertEqual(failed["extra"]["reason"], "network_error")
        self.assertEqual(failed["extra"]["url"], default_url(self.port))
        self.assertEqual(shell.terminate(), 0)


if __name__ == "__main__":
    unittest.main()
