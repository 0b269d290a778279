"""Launching again while a shell runs or ends: a launch that meets an ending
shell waits for it and becomes the shell itself; a launch without a display
still hands over to a running one."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402
from runtime_support import (  # noqa: E402
    default_url, events, example_entry, free_port, process_gone, runtime_env, wait_for_page, wait_for_record)
from tray_host import TrayHost  # noqa: E402

QUIT = "退出 Quorvale"

# The example runtime with a slower end: it answers the shutdown request
# `answer_delay` seconds late and exits `exit_delay` seconds after answering.
# An answer later than the shell's read limit (2 s) has the shell wait and
# kill it, so the shell ends about 3 s after its exit began.
SLOW_END_ENTRY = """\
import sys, threading, time
sys.path.insert(0, {example_dir!r})
import main as example

plain_handler = example.make_handler
plain_exit_soon = example.Runtime.exit_soon


def slow_handler(runtime):
    class LateAnswer(plain_handler(runtime)):
        def shutdown_request(self):
            time.sleep({answer_delay})
            super().shutdown_request()
    return LateAnswer


def late_exit_soon(runtime):
    threading.Timer({exit_delay}, plain_exit_soon, (runtime,)).start()


example.make_handler = slow_handler
example.Runtime.exit_soon = late_exit_soon
sys.exit(example.main(sys.argv[1:]))
"""


# A primary instance that answers every later launch that it is ending, and
# ends `linger` seconds after the first (never when it is negative).
ENDING_PRIMARY = """\
import sys
from gi.repository import Gio, GLib

linger = float(sys.argv[1])
loop = GLib.MainLoop()
app = Gio.Application(application_id="com.quorvale.client.desktop",
                      flags=Gio.ApplicationFlags.HANDLES_COMMAND_LINE)


def on_command_line(app, command_line):
    if linger >= 0:
        GLib.timeout_add(int(linger * 1000), loop.quit)
    return 75


app.connect("command-line", on_command_line)
app.register(None)
print("registered", flush=True)
loop.run()
"""


def records_by(shell, pid):
    return [record for record in shell.log_records() if record.get("process_id") == pid]


class RelaunchCase(unittest.TestCase):
    """A shell that ends, by SIGTERM or the quit item, and a launch 0.1 s
    later in the same session. A runtime that answers at once still keeps
    the shell ending while it exits (1 s here); one that answers late keeps
    it ending 3 s. Each way has a class of its own, so that they run side by
    side."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="qv-relaunch-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def runtime(self, name, answer_delay, exit_delay):
        port = free_port()
        record = os.path.join(self.scratch, f"record-{name}.json")
        env = runtime_env(port, record)
        entry = os.path.join(self.scratch, f"slow-end-{name}.py")
        with open(entry, "w") as f:
            f.write(SLOW_END_ENTRY.format(example_dir=os.path.dirname(example_entry()),
                                          answer_delay=answer_delay, exit_delay=exit_delay))
        env["QUORVALE_CLIENT_ENTRY"] = entry
        return port, record, env

    def wait_for_ready(self, shell, port, record, previous=None):
        h.wait_until(lambda: any(h.record_event(r) == "runtime_ready" for r in records_by(shell, shell.pid)), 30,
                     message=f"the shell did not get its runtime ready: {events(shell)}")
        wait_for_page(port, default_url(port))
        pid = wait_for_record(record, lambda r: r.get("pid") not in (None, previous))["pid"]
        self.addCleanup(lambda: process_gone(pid) or os.kill(pid, signal.SIGKILL))
        return pid

    def check_relaunch_while_ending(self, name, answer_delay, exit_delay, exit_by):
        port, record, env = self.runtime(name, answer_delay, exit_delay)
        host = TrayHost()
        if exit_by == "quit item":
            host.start()
            self.addCleanup(host.stop)
        with h.Shell(env=env) as first:
            first.wait_for_window()
            old_runtime = self.wait_for_ready(first, port, record)
            item = host.wait_for_item(30) if exit_by == "quit item" else None

            if item is None:
                first.proc.send_signal(signal.SIGTERM)
            else:
                host.click_menu_label(item, QUIT)
            time.sleep(0.1)
            # The user starts it again at once, in the same session.
            with h.Shell(env=env, root=first.root) as second:
                self.assertEqual(first.wait(30), 0, first.stderr())
                self.assertTrue(process_gone(old_runtime))
                second.wait_for_window(30)
                self.wait_for_ready(second, port, record, previous=old_runtime)

                # Its records are those of a first launch, after the
                # old shell's last one.
                own = records_by(second, second.pid)
                self.assertEqual(h.record_event(own[0]), "app_setup", events(second))
                old_last = max(i for i, r in enumerate(second.log_records())
                               if r.get("process_id") == first.pid)
                self.assertLess(old_last, second.log_records().index(own[0]))
                self.assertEqual(second.terminate(timeout=30), 0, second.stderr())


class RelaunchAfterSigtermTest(RelaunchCase):
    def test_a_launch_that_meets_a_shell_ending_by_sigterm_becomes_the_shell(self):
        self.check_relaunch_while_ending("quick-sigterm", 0, 1, "SIGTERM")


class RelaunchAfterSlowSigtermTest(RelaunchCase):
    def test_a_launch_that_meets_a_shell_ending_slowly_becomes_the_shell(self):
        self.check_relaunch_while_ending("slow-sigterm", 3, 0, "SIGTERM")


class RelaunchAfterQuitItemTest(RelaunchCase):
    def test_a_launch_that_meets_a_shell_ending_by_its_quit_item_becomes_the_shell(self):
        self.check_relaunch_while_ending("quick-quit", 0, 1, "quit item")


class EndingPrimaryTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="qv-relaunch-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.runtime = h.idle_runtime(os.path.join(self.scratch, "client"))

    def ending_primary(self, linger):
        script = os.path.join(self.scratch, "ending_primary.py")
        with open(script, "w") as f:
            f.write(ENDING_PRIMARY)
        primary = subprocess.Popen([h.SYSTEM_PYTHON, script, str(linger)], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (primary.kill(), primary.wait(), primary.stdout.close()))
        self.assertEqual(primary.stdout.readline(), "registered\n")
        return primary

    def test_a_launch_told_the_primary_ends_waits_for_it_and_becomes_the_shell(self):
        primary = self.ending_primary(2)
        with h.Shell(env=self.runtime) as shell:
            shell.wait_for_window(30)
            self.assertIsNotNone(primary.poll(), "the window came before the primary had gone")
            shell.wait_for_log("app_setup")
            self.assertEqual(shell.terminate(timeout=30), 0, shell.stderr())

    def test_a_primary_that_does_not_end_fails_the_launch_after_its_bound(self):
        self.ending_primary(-1)
        started = time.monotonic()
        with h.Shell(env=self.runtime) as shell:
            self.assertEqual(shell.wait(timeout=60), 101)
            took = time.monotonic() - started
            self.assertEqual(shell.stderr(), "failed to build Quorvale desktop shell: "
                                             "the running instance is ending and did not end in time\n")
            self.assertFalse(os.path.exists(shell.log_file))
        # It waited out its bound of 15 s, and no more than a loaded machine adds.
        self.assertGreaterEqual(took, 14)
        self.assertLess(took, 45)


class LaterLaunchArgumentsTest(unittest.TestCase):
    """A later launch hands over whatever its arguments, GLib's own options
    among them, and a first launch runs whatever its arguments."""

    LATER_ARGUMENTS = [
        ["--gapplication-service"],
        ["--help-gapplication"],
        ["--gapplication-app-id=org.example.Other"],
        ["--help", "--gapplication-service", "--replace", "/some/file", "x://y"],
        [b"--gapplication-service=\xff\xfe", b"\xc3("],
    ]

    def test_every_argument_list_of_a_later_launch_hands_over(self):
        with tempfile.TemporaryDirectory(prefix="qv-relaunch-") as scratch:
            runtime = h.idle_runtime(os.path.join(scratch, "client"))
            with h.Shell(env=runtime, args=["--gapplication-service", "--help"]) as first:
                wid = first.wait_for_window()
                first.wait_for_log("app_setup")
                for args in self.LATER_ARGUMENTS:
                    with self.subTest(args=args):
                        h.close_window(wid)
                        h.wait_until(lambda: not h.window_viewable(wid), 10,
                                     message="a close request did not hide the window")
                        started = time.monotonic()
                        with h.Shell(env=runtime, root=first.root, args=args) as second:
                            self.assertEqual(second.wait(timeout=30), 0, second.stderr())
                        took = time.monotonic() - started
                        h.wait_until(lambda: h.window_viewable(wid), 10,
                                     message="the later launch did not show the window")
                        # A hand-over takes a fraction of a second; a later
                        # launch that stays on as a service ends after 10 s.
                        self.assertLess(took, 8)
                        self.assertEqual(records_by(first, second.pid), [], "the later launch wrote to the log")
                self.assertTrue(first.running())
                self.assertEqual(h.shell_windows(), [wid], "a second window appeared")


class DisplaylessLaunchTest(unittest.TestCase):
    def test_a_later_launch_without_a_display_hands_over(self):
        with tempfile.TemporaryDirectory(prefix="qv-relaunch-") as scratch:
            runtime = h.idle_runtime(os.path.join(scratch, "client"))
            with h.Shell(env=runtime) as first:
                wid = first.wait_for_window()
                first.wait_for_log("app_setup")
                h.close_window(wid)
                h.wait_until(lambda: not h.window_viewable(wid), 10, message="a close request did not hide the window")
                records_before = len(first.log_records())

                displayless = dict(runtime, DISPLAY=None, WAYLAND_DISPLAY=None)
                with h.Shell(env=displayless, root=first.root) as second:
                    self.assertEqual(second.wait(timeout=20), 0, second.stderr())
                h.wait_until(lambda: h.window_viewable(wid), 10, message="the later launch did not show the window")
                self.assertEqual(len(first.log_records()), records_before, "the later launch wrote to the log")


if __name__ == "__main__":
    unittest.main()
