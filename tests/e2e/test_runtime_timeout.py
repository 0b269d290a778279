"""A runtime that never reports ready: after 45 s the loading page says so,
and the runtime, still starting, is ended at exit."""

import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Shell, accessible_texts, wait_until  # noqa: E402
from runtime_support import (  # noqa: E402
    events, free_port, process_gone, records_of, runtime_env, wait_for_event, wait_for_record)


class ReadinessTimeout(unittest.TestCase):
    def test_never_ready_runtime_times_out_after_45_seconds(self):
        scratch = tempfile.mkdtemp(prefix="qv-timeout-")
        self.addCleanup(shutil.rmtree, scratch, True)
        record = os.path.join(scratch, "runtime-record.json")
        with Shell(env=runtime_env(free_port(), record, never_ready=1)) as shell:
            begin = wait_for_event(shell, "runtime_wait_begin")
            started = time.monotonic()
            runtime_pid = wait_for_record(record)["pid"]

            timeout = wait_for_event(shell, "runtime_ready_timeout", 60)
            self.assertGreaterEqual(time.monotonic() - started, 44.0)
            self.assertEqual(timeout["level"], "WARNING")
            self.assertGreaterEqual(int(timeout["extra"]["elapsed_ms"]), 45000)
            self.assertLess(int(timeout["extra"]["elapsed_ms"]), 47000)
            self.assertIn(begin, shell.log_records())
            self.assertNotIn("runtime_exit_early", events(shell))

            texts = ["Quorvale 启动超时", "等待时间较长，请稍后重试，或先退出再重新打开应用。"]
            wait_until(lambda: all(t in accessible_texts(shell.pid) for t in texts), 30, interval=0.5,
                       message="the loading page did not show the time-out")
            self.assertFalse(process_gone(runtime_pid), "the runtime is left running")

            self.assertEqual(shell.terminate(signal.SIGTERM), 0)
            fast = records_of(shell, "runtime_shutdown_fastpath")[0]["extra"]
            self.assertEqual((fast["phase"], fast["source"]), ("starting", "run_event_exit"))
            self.assertTrue(process_gone(runtime_pid))


if __name__ == "__main__":
    unittest.main()
