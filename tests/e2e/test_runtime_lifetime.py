"""Nothing the shell starts outlives it: the runtime ends when the shell is
killed or loses its display, no process the runtime started, a
double-forked daemon that ignores SIGTERM included, is left after an exit,
and an exit during the start-up unpack starts no runtime."""

import glob
import io
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SYSTEM_PYTHON, Shell, wait_until  # noqa: E402
from runtime_support import (  # noqa: E402
    default_url, elapsed_since, events, example_entry, records_of, free_port, process_gone, read_record, runtime_env,
    wait_for_event, wait_for_page, wait_for_record)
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


class LifetimeCase(unittest.TestCase):
    """What the lifetime tests share: a scratch folder, a port and the
    runtime's record file."""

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


class RuntimeLifetime(LifetimeCase):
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


# A class of its own, so that its slow rounds run beside the other lifetime
# tests rather than after them.
class ExitDuringUnpack(LifetimeCase):
    def packaged_shell_binary(self, padding_mib):
        """A copy of the shell beside an archive that unpacks to the example
        runtime (as the program "quorvale-client-runtime") and `padding_mib`
        MiB of zeros, which make the start-up unpack take a while."""
        folder = os.path.join(self.scratch, "packaged")
        os.makedirs(folder)
        binary = os.path.join(folder, os.path.basename(os.environ["QV_SHELL_BINARY"]))
        shutil.copy2(os.environ["QV_SHELL_BINARY"], binary)
        program = f'#!/bin/sh\nexec "{SYSTEM_PYTHON}" "{example_entry()}" "$@"\n'.encode()
        with tarfile.open(os.path.join(folder, "client-runtime.tar.gz"), "w:gz", compresslevel=1) as archive:
            entry = tarfile.TarInfo("quorvale-client-runtime")
            entry.size, entry.mode = len(program), 0o755
            archive.addfile(entry, io.BytesIO(program))
            padding = tarfile.TarInfo("padding")
            padding.size, padding.mode = padding_mib << 20, 0o644
            archive.addfile(padding, io.BytesIO(bytes(padding.size)))
        return binary

    def test_an_exit_during_the_start_up_unpack_starts_no_runtime(self):
        # The SIGTERM waits for the set-up's unpack and then meets the launch
        # that set-up starts; judged by the records, whichever comes first.
        binary = self.packaged_shell_binary(256)
        after_exit = {"runtime_spawn_prepare", "runtime_spawned", "runtime_wait_begin", "runtime_ready", "runtime_http_wait",
                      "runtime_exit_early", "runtime_ready_timeout", "runtime_spawn_failed"}
        for round_number in range(4):
            with self.subTest(round=round_number):
                env = runtime_env(self.port, self.record)
                env["QUORVALE_CLIENT_ROOT"] = None
                with Shell(env=env, binary=binary) as shell:
                    bundled = os.path.join(os.path.dirname(shell.data_dir), "bundled-client")
                    wait_until(lambda: glob.glob(os.path.join(bundled, "*.partial-*")), 20,
                               interval=0.01, message="the unpack did not begin")
                    time.sleep(0.05 * round_number)  # a different point of the unpack each round
                    self.assertEqual(shell.terminate(signal.SIGTERM), 0)
                    names = events(shell)
                    self.assertIn("app_exit_runtime", names)
                    exit_at = names.index("app_exit_runtime")
                    self.assertFalse(after_exit & set(names[exit_at:]), names)
                    launched = "runtime_spawned" in names[:exit_at]
                    shutdown = [n for n in names[exit_at:] if n.startswith("runtime_shutdown")]
                    self.assertEqual(shutdown, ["runtime_shutdown_fastpath" if launched else "runtime_shutdown_skipped"],
                                     names)
                    if not launched:
                        self.assertEqual(records_of(shell, "runtime_shutdown_skipped")[0]["extra"]["reason"],
                                         "attached_existing")
                    record = read_record(self.record)
                    if record:
                        self.assert_gone_soon([record["pid"]], 5)
                        os.remove(self.record)


if __name__ == "__main__":
    unittest.main()
