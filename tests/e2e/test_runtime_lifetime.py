"""Nothing the shell starts outlives it: the runtime ends when the shell is
killed or loses its display, and no process the runtime started, a
double-forked daemon that ignores SIGTERM included, is left after an exit."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Shell, wait_until  # noqa: E402
from runtime_support import (  # noqa: E402
    default_url, elapsed_since, events, records_of, free_port, process_gone, read_record, runtime_env, wait_for_event, wait_for_page,
    wait_for_record)
from tray_host import TrayHost  # noqa: E402

QUIT = "退出 Quorvale"


def start_private_xvfb():
    """An X server of the test's own, on a display number above those that
    tests/fixtures/headless.sh hands the tests (100 to 399), so killing it
    can never take another test's display."""
    for attempt in range(20):
        number = 400 + (os.getpid() * 7 + attempt * 37) % 500
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket_path = f"/tmp/.X11-unix/X{number}"
        deadline = time.monotonic() + 10
        while xvfb.poll() is None and not os.path.exists(socket_path) and time.monotonic() < deadline:
            time.sleep(0.05)
        if xvfb.poll() is None and os.path.exists(socket_path):
            return xvfb, f":{number}"
        xvfb.kill()
        xvfb.wait()
    raise RuntimeError("Xvfb did not start")


class RuntimeLifetime(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="qv-lifetime-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.port = free_port()
        self.record = os.path.join(self.scratch, "runtime-record.json")

    def shell(self, **example):
        return Shell(env=runtime_env(self.port, self.record, **example))

    def wait_for_ready_runtime(self, shell, daemons=0):
        wait_for_event(shell, "runtime_ready", 30)
        # The record comes just before the shell marks the runtime ready; the
        # navigation comes after, so an exit from here on asks the runtime.
        wait_for_page(self.port, default_url(self.port))
        record = wait_for_record(self.record, lambda r: len(r["daemons"]) == daemons)
        self.addCleanup(self.kill_leftovers, [record["pid"], *record["daemons"]])
        return record

    @staticmethod
    def kill_leftovers(pids):
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def assert_gone_soon(self, pids, limit):
        start = time.monotonic()
        for pid in pids:
            wait_until(lambda: process_gone(pid), limit, message=f"process {pid} still runs")
        took = elapsed_since(start)
        self.assertLessEqual(took, limit, f"took {took:.2f} s")
        return took

    def test_a_killed_shell_takes_its_runtime_along_and_the_next_start_is_ready(self):
        with self.shell() as shell:
            runtime = self.wait_for_ready_runtime(shell)["pid"]
            os.kill(shell.pid, signal.SIGKILL)
            shell.wait()
            self.assert_gone_soon([runtime], 5)
        with self.shell() as shell:
            wait_for_event(shell, "runtime_ready", 30)
            self.assertEqual(shell.terminate(), 0)

    def test_a_shell_that_loses_its_display_takes_its_runtime_along(self):
        xvfb, display = start_private_xvfb()
        self.addCleanup(lambda: (xvfb.kill(), xvfb.wait()))
        env = runtime_env(self.port, self.record)
        env["DISPLAY"] = display
        with Shell(env=env) as shell:
            runtime = self.wait_for_ready_runtime(shell)["pid"]
            xvfb.kill()
            xvfb.wait()
            shell.wait(20)
            self.assert_gone_soon([runtime], 5)

    def test_daemons_of_the_runtime_end_with_every_exit(self):
        # The runtime accepts the request and exits by itself, leaving one
        # daemon in its process group and one in a session of its own.
        for exit_by in ("SIGTERM", "quit item"):
            with self.subTest(exit_by=exit_by):
                self.port = free_port()
                self.record = os.path.join(self.scratch, f"record-{exit_by.replace(' ', '-')}.json")
                host = TrayHost()
                if exit_by == "quit item":
                    host.start()
                    self.addCleanup(host.stop)
                with self.shell(daemons="group,session") as shell:
                    record = self.wait_for_ready_runtime(shell, daemons=2)
                    for pid in record["daemons"]:
                        self.assertFalse(process_gone(pid))
                    if exit_by == "SIGTERM":
                        self.assertEqual(shell.terminate(signal.SIGTERM), 0)
                    else:
                        host.click_menu_label(host.wait_for_item(30), QUIT)
                        self.assertEqual(shell.wait(30), 0)
                    self.assertTrue(read_record(self.record).get("exited_by_request"),
                                    f"the shell's records: {records_of(shell, 'runtime_shutdown_requested')}, "
                                    f"{events(shell)}")
                    self.assert_gone_soon([record["pid"], *record["daemons"]], 5)


if __name__ == "__main__":
    unittest.main()
