"""Nothing the shell starts outlives it: the runtime ends when the shell is
killed or loses its display, no process the runtime started, a
double-forked daemon that ignores SIGTERM included, is left after an exit,
and an exit at any point of a packaged shell's start, while it waits for the
unpack lock or unpacks included, ends the shell soon and starts nothing
after it."""

import fcntl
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

from harness import SYSTEM_PYTHON, Shell, close_window, wait_until, window_viewable  # noqa: E402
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


# Records of the runtime's start: none may follow the exit's app_exit_runtime.
START_RECORDS = {"app_setup", "runtime_spawn_prepare", "runtime_spawned", "runtime_spawn_failed",
                 "runtime_attach_existing", "runtime_wait_begin", "runtime_http_wait", "runtime_ready",
                 "runtime_exit_early", "runtime_ready_timeout"}


def open_files(pid):
    names = set()
    for fd in glob.glob(f"/proc/{pid}/fd/*"):
        try:
            names.add(os.readlink(fd))
        except OSError:
            pass
    return names


def all_threads_stopped(pid):
    states = []
    for stat in glob.glob(f"/proc/{pid}/task/*/stat"):
        try:
            with open(stat) as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        except (OSError, IndexError):
            pass
    return bool(states) and all(state in ("T", "t") for state in states)


# A class of its own, so that its slow rounds run beside the other lifetime
# tests rather than after them.
class ExitDuringUnpack(LifetimeCase):
    """SIGTERM at each point of a packaged shell's start, each point chosen by
    the shell's state: waiting for the unpack lock that another process
    holds, unpacking in set-up, unpacking again in the launch, starting the
    runtime, and with the runtime ready. Each time the shell ends soon with
    status 0, nothing of the start follows app_exit_runtime, the shutdown
    record is the one for the state at the exit, and neither a runtime
    process nor a partial folder is left."""

    def packaged_shell_binary(self, name, padding_mib, top_entry=True):
        """A copy of the shell beside an archive that unpacks to the example
        runtime and `padding_mib` MiB of zeros, which make each unpack take a
        while. With `top_entry` the runtime is the program
        "quorvale-client-runtime", and the extraction is complete; without it
        the runtime is "main.py", and every look for the packaged runtime
        unpacks the archive again, the launch's too."""
        folder = os.path.join(self.scratch, name)
        os.makedirs(folder)
        binary = os.path.join(folder, os.path.basename(os.environ["QV_SHELL_BINARY"]))
        shutil.copy2(os.environ["QV_SHELL_BINARY"], binary)
        if top_entry:
            entry_name = "quorvale-client-runtime"
            program = f'#!/bin/sh\nexec "{SYSTEM_PYTHON}" "{example_entry()}" "$@"\n'.encode()
        else:
            entry_name = "main.py"
            program = (f"import os, sys\nos.execv({SYSTEM_PYTHON!r}, "
                       f"[{SYSTEM_PYTHON!r}, {example_entry()!r}] + sys.argv[1:])\n").encode()
        with tarfile.open(os.path.join(folder, "client-runtime.tar.gz"), "w:gz", compresslevel=1) as archive:
            entry = tarfile.TarInfo(entry_name)
            entry.size, entry.mode = len(program), 0o755
            archive.addfile(entry, io.BytesIO(program))
            padding = tarfile.TarInfo("padding")
            padding.size, padding.mode = padding_mib << 20, 0o644
            archive.addfile(padding, io.BytesIO(bytes(padding.size)))
        return binary

    def partials(self, shell):
        return glob.glob(os.path.join(os.path.dirname(shell.data_dir), "bundled-client", "*.partial-*"))

    def stop_at(self, shell, point, what):
        """Freezes the shell (SIGSTOP) once `point()` holds and checks that it
        still holds while every thread stands still; the SIGTERM sent then is
        handled at that point."""
        wait_until(point, 60, interval=0.01, message=f"the shell never was {what}: {events(shell)}")
        os.kill(shell.pid, signal.SIGSTOP)
        self.addCleanup(lambda: os.kill(shell.pid, signal.SIGCONT) if shell.running() else None)
        wait_until(lambda: all_threads_stopped(shell.pid), 10, interval=0.01, message="the shell did not stop")
        self.assertTrue(point(), f"the shell was no longer {what} once stopped: {events(shell)}")

    def exit_now(self, shell, frozen=False):
        start = time.monotonic()
        shell.proc.send_signal(signal.SIGTERM)
        if frozen:
            os.kill(shell.pid, signal.SIGCONT)
        status = shell.wait(30)
        took = elapsed_since(start)
        self.assertEqual(status, 0)
        # The skipped and fast paths take no time; the request path at most
        # about 9 s.
        self.assertLessEqual(took, 10, f"the exit took {took:.2f} s")

    def judge(self, shell, before_exit, shutdown):
        names = events(shell)
        self.assertEqual(names.count("app_exit_runtime"), 1, names)
        exit_at = names.index("app_exit_runtime")
        self.assertEqual(set(before_exit), set(names[:exit_at]) & START_RECORDS, names)
        self.assertFalse(START_RECORDS & set(names[exit_at:]), names)
        records = [r for r in shell.log_records()[exit_at:] if r["extra"]["event"].startswith("runtime_shutdown")]
        self.assertEqual([(r["extra"]["event"], {k: v for k, v in r["extra"].items() if k in shutdown[1]})
                          for r in records], [shutdown], names)
        record = read_record(self.record)
        if record:
            self.addCleanup(self.kill_leftovers, [record["pid"]])
            self.assert_gone_soon([record["pid"]], 5)
        self.assertEqual(self.partials(shell), [])

    def test_an_exit_at_each_point_of_the_start_ends_what_was_begun_and_launches_nothing_after(self):
        complete = self.packaged_shell_binary("packaged", 256)
        again = self.packaged_shell_binary("packaged-without-top-entry", 256, top_entry=False)
        skipped = ("runtime_shutdown_skipped", {"reason": "attached_existing", "source": "run_event_exit"})
        rounds = ("waiting for the unpack lock", "unpacking in set-up", "unpacking in the launch",
                  "starting the runtime", "with the runtime ready")
        for point in rounds:
            with self.subTest(point=point):
                self.port = free_port()
                self.record = os.path.join(self.scratch, f"record-{rounds.index(point)}.json")
                env = runtime_env(self.port, self.record)
                env["QUORVALE_CLIENT_ROOT"] = None
                if point == "starting the runtime":
                    env["QV_EXAMPLE_NEVER_READY"] = "1"
                shell = Shell(env=env, binary=again if point == "unpacking in the launch" else complete)
                lock_file = os.path.join(os.path.dirname(shell.data_dir), "bundled-client", ".unpack.lock")
                os.makedirs(os.path.dirname(lock_file))
                with open(lock_file, "w") as lock, shell:
                    if point == "waiting for the unpack lock":
                        fcntl.flock(lock, fcntl.LOCK_EX)
                        wait_until(lambda: lock_file in open_files(shell.pid), 20, interval=0.01,
                                   message="the shell never opened the unpack lock")
                        # Meanwhile the window is served: a close hides it and
                        # a later launch brings it back.
                        window = shell.wait_for_window()
                        close_window(window)
                        wait_until(lambda: not window_viewable(window), 10, message="a close did not hide the window")
                        with Shell(env=env, binary=complete, root=shell.root) as later:
                            self.assertEqual(later.wait(30), 0)
                        wait_until(lambda: window_viewable(window), 10, message="a later launch did not show the window")
                        self.assertIn(lock_file, open_files(shell.pid), "still waiting for the lock")
                        self.exit_now(shell)
                        self.judge(shell, [], skipped)
                    elif point == "unpacking in set-up":
                        self.stop_at(shell, lambda: self.partials(shell) and "app_setup" not in events(shell), point)
                        self.exit_now(shell, frozen=True)
                        self.judge(shell, [], skipped)
                    elif point == "unpacking in the launch":
                        # A partial folder after app_setup is the launch's: set-up's
                        # was renamed into place before the record.
                        self.stop_at(shell, lambda: "app_setup" in events(shell) and self.partials(shell)
                                     and "runtime_spawn_prepare" not in events(shell), point)
                        self.exit_now(shell, frozen=True)
                        self.judge(shell, ["app_setup"], skipped)
                    elif point == "starting the runtime":
                        wait_for_event(shell, "runtime_wait_begin", 30)
                        wait_for_record(self.record)
                        self.exit_now(shell)
                        self.judge(shell, ["app_setup", "runtime_spawn_prepare", "runtime_spawned", "runtime_wait_begin"],
                                   ("runtime_shutdown_fastpath", {"phase": "starting", "source": "run_event_exit"}))
                    else:
                        self.wait_for_ready_runtime(shell)
                        self.exit_now(shell)
                        self.judge(shell, ["app_setup", "runtime_spawn_prepare", "runtime_spawned", "runtime_wait_begin",
                                           "runtime_ready"],
                                   ("runtime_shutdown_requested", {"result": "Accepted", "phase": "ready",
                                                                   "source": "run_event_exit"}))
                        self.assertTrue(read_record(self.record).get("exited_by_request"))


if __name__ == "__main__":
    unittest.main()
