"""The main window as the user meets it, a second launch, and a start without a display."""

import os
import signal
import tempfile
import time
import unittest

import harness as h

SCREEN_WIDTH, SCREEN_HEIGHT = 1920, 1080


class MainWindowTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="qv-window-test-")
        self.runtime_env = h.idle_runtime(os.path.join(self.scratch.name, "client"))

    def tearDown(self):
        self.scratch.cleanup()

    def test_window_opens_centred_on_the_loading_page(self):
        with h.Shell(env=self.runtime_env) as shell:
            wid = shell.wait_for_window()
            h.wait_until(lambda: h.window_viewable(wid), 10, message="the window never became viewable")

            geometry = h.window_geometry(wid)
            self.assertEqual((geometry["width"], geometry["height"]), (1360, 920))
            self.assertEqual((geometry["x"], geometry["y"]),
                             ((SCREEN_WIDTH - 1360) // 2, (SCREEN_HEIGHT - 920) // 2))
            hints = h.wm_normal_hints(wid)
            self.assertEqual(hints["min_size"], (1120, 760), hints["raw"])
            self.assertIsNone(hints["max_size"], hints["raw"])

            texts = h.wait_until(
                lambda: (lambda t: t if "准备完成后会自动进入主界面。" in t else None)(h.accessible_texts(shell.pid)),
                15, interval=0.5, message="the loading page never showed up in the accessibility tree")
            self.assertIn("Quorvale", texts)
            self.assertIn("正在为你准备工作台与设备连接。", texts)
            self.assertIn("正在启动 Quorvale…", texts)

    def test_close_hides_and_a_second_launch_brings_the_window_back(self):
        with h.Shell(env=self.runtime_env) as first:
            wid = first.wait_for_window()
            h.wait_until(lambda: h.window_viewable(wid), 10)
            first.wait_for_log("app_setup")

            h.close_window(wid)
            h.wait_until(lambda: not h.window_viewable(wid), 10, message="a close request did not hide the window")
            time.sleep(0.5)
            self.assertTrue(first.running(), "a close request ended the shell")
            records_before = len(first.log_records())

            # Extra arguments, --help among them, are handed over unread.
            started = time.monotonic()
            with h.Shell(env=self.runtime_env, root=first.root, args=["--help", "/some/file", "x://y"]) as second:
                self.assertEqual(second.wait(timeout=20), 0, second.stderr())
            self.assertLess(time.monotonic() - started, 15)

            h.wait_until(lambda: h.window_viewable(wid), 10, message="the second launch did not show the window")
            self.assertTrue(first.running())
            self.assertEqual(h.shell_windows(), [wid], "a second window appeared")
            self.assertEqual(len(first.log_records()), records_before, "the second launch wrote to the log")

    def test_sigterm_ends_the_loop_through_the_exit_event(self):
        with h.Shell(env=self.runtime_env) as shell:
            shell.wait_for_window()
            shell.wait_for_log("app_setup")
            self.assertEqual(shell.terminate(signal.SIGTERM, timeout=30), 0, shell.stderr())
            self.assertEqual(shell.log_events().count("app_exit_runtime"), 1, shell.log_records())


class NoDisplayTest(unittest.TestCase):
    def test_build_fails_with_status_101(self):
        for display in (None, ":4242"):
            with self.subTest(DISPLAY=display):
                with h.Shell(env={"DISPLAY": display, "WAYLAND_DISPLAY": None}) as shell:
                    self.assertEqual(shell.wait(timeout=20), 101)
                    self.assertTrue(shell.stderr().startswith("failed to build Quorvale desktop shell: "),
                                    shell.stderr())
                    self.assertEqual(h.shell_windows(shell.pid), [])
                    self.assertFalse(os.path.exists(shell.log_file))


if __name__ == "__main__":
    unittest.main()
