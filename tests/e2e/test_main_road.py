"""The shell's main road on the example client runtime: start, show the runtime's
page, hide on close, come back on a second launch, and end cleanly."""

import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Shell, accessible_texts, close_window, shell_windows, wait_until, window_viewable  # noqa: E402
from runtime_support import (  # noqa: E402
    TOKEN_PREFIX, ExampleRuntime, default_url, events, example_entry, free_port, page_reports, process_gone, read_record,
    ready_file, records_of, runtime_env, wait_for_event, wait_for_page, wait_for_record)

STARTUP_FAILED = ["Quorvale 启动失败", "应用未能顺利打开，请查看日志后重试。"]


class MainRoad(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="qv-main-road-")
        self.record = os.path.join(self.scratch, "runtime-record.json")
        self.port = free_port()

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def shell(self, **example):
        return Shell(env=runtime_env(self.port, self.record, **example))

    def wait_for_error_page(self, shell, texts):
        found = []
        def shown():
            found[:] = accessible_texts(shell.pid)
            return all(text in found for text in texts)
        try:
            wait_until(shown, 20, interval=0.5)
        except TimeoutError:
            self.fail(f"the loading page did not show {texts}; it shows {found}")

    def test_normal_start_shows_the_runtime_page(self):
        with self.shell() as shell:
            ready = wait_for_event(shell, "runtime_ready", 30)
            wait_for_page(self.port, default_url(self.port))

            self.assertEqual(events(shell)[:5], ["app_setup", "runtime_spawn_prepare", "runtime_spawned",
                                                 "runtime_wait_begin", "runtime_ready"])
            setup = records_of(shell, "app_setup")[0]
            self.assertEqual(setup["extra"], {"event": "app_setup", "ready_file": ready_file(shell),
                                              "bind_port": str(self.port)})
            self.assertEqual(setup["thread_name"], "main")
            self.assertEqual(ready["extra"]["status"], "web_ready")
            self.assertEqual(ready["extra"]["url"], default_url(self.port))
            self.assertRegex(ready["thread_name"], r"^thread-ThreadId\(\d+\)$")

            # What the runtime was told, and the one ready file it wrote there.
            record = read_record(self.record)
            token = record["argv"][-1]
            self.assertEqual(record["argv"], [
                example_entry(), "--desktop-shell", "shell", "--no-open-browser", "--no-shortcut",
                "--bind-host", "127.0.0.1", "--bind-port", str(self.port), "--ready-file", ready_file(shell),
                "--shutdown-token", token])
            self.assertRegex(token, "^" + TOKEN_PREFIX + format(shell.pid, "x") + "-[0-9a-f]+$")
            self.assertTrue(os.path.exists(ready_file(shell)))
            spawned = records_of(shell, "runtime_spawned")[0]["extra"]
            self.assertEqual(spawned["pid"], str(record["pid"]))
            self.assertEqual(spawned["bind_port"], str(self.port))

            self.assertEqual(shell.terminate(), 0)

    def test_attach_to_a_running_runtime_leaves_it_running(self):
        with ExampleRuntime(self.port, self.record) as runtime:
            env = runtime_env(self.port, os.path.join(self.scratch, "unused-record.json"))
            env["QUORVALE_CLIENT_ATTACH_EXISTING"] = "  YeS "
            with Shell(env=env) as shell:
                attach = wait_for_event(shell, "runtime_attach_existing")
                self.assertEqual(attach["extra"]["url"], default_url(self.port))
                self.assertEqual(attach["extra"]["bind_port"], str(self.port))
                wait_for_page(self.port, default_url(self.port))
                self.assertEqual(shell.terminate(), 0)

                self.assertEqual(events(shell), ["app_setup", "runtime_attach_existing", "app_exit_runtime",
                                                 "runtime_shutdown_skipped"])
                skipped = records_of(shell, "runtime_shutdown_skipped")[0]["extra"]
                self.assertEqual(skipped["reason"], "attached_existing")
                self.assertEqual(skipped["source"], "run_event_exit")
            self.assertTrue(runtime.running())
            self.assertFalse(os.path.exists(os.path.join(self.scratch, "unused-record.json")), "nothing launched")
            paths = [request["path"] for request in read_record(self.record)["requests"]]
            self.assertNotIn("/client/shutdown", paths)

    def test_failed_launch_shows_the_error_page(self):
        env = runtime_env(self.port, self.record)
        env["QUORVALE_CLIENT_PYTHON"] = "/nonexistent"
        with Shell(env=env) as shell:
            failed = wait_for_event(shell, "runtime_spawn_failed")
            self.assertEqual(failed["level"], "ERROR")
            self.assertEqual(failed["extra"]["error"],
                             "failed to launch Quorvale client runtime: No such file or directory")
            self.wait_for_error_page(shell, STARTUP_FAILED)
            self.assertEqual(events(shell), ["app_setup", "runtime_spawn_prepare", "runtime_spawn_failed"])
            self.assertEqual(shell.terminate(), 0)
            self.assertEqual(records_of(shell, "runtime_shutdown_skipped")[0]["extra"]["source"], "run_event_exit")

    def test_runtime_that_exits_before_ready_shows_the_error_page(self):
        # It dies two seconds into its start, as a crashing runtime does.
        with self.shell(exit_before_ready=3, ready_delay=2) as shell:
            early = wait_for_event(shell, "runtime_exit_early", 20)
            self.assertEqual(early["level"], "ERROR")
            self.assertLess(int(early["extra"]["elapsed_ms"]), 45000)
            self.wait_for_error_page(shell, STARTUP_FAILED)
            self.assertNotIn("runtime_ready", events(shell))
            self.assertNotIn("runtime_ready_timeout", events(shell))
            self.assertEqual(shell.terminate(), 0)

    def test_close_hides_and_a_second_launch_shows_again(self):
        with self.shell() as shell:
            wid = shell.wait_for_window()
            wait_for_event(shell, "runtime_ready", 30)
            wait_for_page(self.port, default_url(self.port))
            before = len(shell.log_records())

            close_window(wid)
            wait_until(lambda: not window_viewable(wid), 10, message="the window was not hidden")
            time.sleep(0.5)
            self.assertTrue(shell.running())
            self.assertEqual(shell_windows(shell.pid), [wid], "the window lives on")
            self.assertEqual(len(shell.log_records()), before, "closing writes no record")

            with Shell(env=shell.env, root=shell.root, isolated=False) as second:
                self.assertEqual(second.wait(timeout=20), 0)
            wait_until(lambda: window_viewable(wid), 10, message="the second launch did not show the window")
            self.assertEqual(len(shell.log_records()), before, "the second launch writes no record")
            # Shown, not reloaded: the page loaded only once.
            loads = [r for r in page_reports(self.port) if r.get("event") == "load"]
            self.assertEqual(len(loads), 1)
            self.assertEqual(shell.terminate(), 0)

    def test_sigterm_runs_the_exit_clean_up_once(self):
        with self.shell(stubborn_child=1) as shell:
            wait_for_event(shell, "runtime_ready", 30)
            record = wait_for_record(self.record, lambda r: r["children"])
            runtime_pid, grandchild = record["pid"], record["children"][0]
            token = record["argv"][-1]
            self.assertTrue(os.path.exists(ready_file(shell)))

            self.assertEqual(shell.terminate(signal.SIGTERM), 0)

            self.assertEqual(events(shell)[-2:], ["app_exit_runtime", "runtime_shutdown_requested"])
            self.assertEqual(len(records_of(shell, "app_exit_runtime")), 1)
            self.assertEqual(records_of(shell, "app_exit_runtime")[0]["extra"]["source"], "run_event_exit")
            requested = records_of(shell, "runtime_shutdown_requested")[0]
            self.assertEqual(requested["level"], "INFO")
            self.assertEqual(requested["extra"], {"event": "runtime_shutdown_requested", "result": "Accepted",
                                                  "phase": "ready", "source": "run_event_exit"})
            self.assertNotIn("app_exit_requested", events(shell))
            self.assertNotIn("app_exit_completed", events(shell))

            shutdowns = [r for r in read_record(self.record)["requests"] if r["path"] == "/client/shutdown"]
            self.assertEqual(len(shutdowns), 1)
            self.assertEqual(shutdowns[0]["method"], "POST")
            self.assertEqual(shutdowns[0]["headers"]["x-qv-shell-shutdown-token"], token)
            self.assertTrue(process_gone(runtime_pid))
            wait_until(lambda: process_gone(grandchild), 5, message="the runtime's child lives on")
            self.assertFalse(os.path.exists(ready_file(shell)))

    def test_runtime_that_will_not_stop_is_ended_with_its_children(self):
        cases = [
            # the runtime's behaviour, outcome, level, the least time from the signal to the exit
            ({"shutdown": "ignore"}, "Accepted", "INFO", 3.5),  # the wait
            ({"shutdown": "refuse"}, "Rejected", "WARNING", 0.9),
            # A 202 counts only once the runtime has closed the connection: one
            # held open ends at the 2 s read limit, then the short wait.
            ({"shutdown": "hold", "shutdown_status": 202}, "Unreachable", "WARNING", 2.0 + 0.9),
        ]
        for example, outcome, level, wait in cases:
            mode = example["shutdown"]
            with self.subTest(mode=mode):
                self.port = free_port()
                self.record = os.path.join(self.scratch, f"runtime-record-{mode}.json")
                with self.shell(stubborn_child=1, **example) as shell:
                    wait_for_event(shell, "runtime_ready", 30)
                    record = wait_for_record(self.record, lambda r: r["children"] and r["pid"])
                    runtime_pid, grandchild = record["pid"], record["children"][0]

                    start = time.monotonic()
                    self.assertEqual(shell.terminate(signal.SIGTERM), 0)
                    took = time.monotonic() - start

                    requested = records_of(shell, "runtime_shutdown_requested")[0]
                    self.assertEqual(requested["extra"]["result"], outcome)
                    self.assertEqual(requested["level"], level)
                    self.assertGreaterEqual(took, wait)
                    self.assertLess(took, wait + 4.0)
                    self.assertTrue(process_gone(runtime_pid))
                    wait_until(lambda: process_gone(grandchild), 5, message="the runtime's child lives on")
                    self.assertFalse(os.path.exists(ready_file(shell)))


if __name__ == "__main__":
    unittest.main()
