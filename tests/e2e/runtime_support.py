"""Helpers for end-to-end tests that run the shell on the example client runtime
(examples/client-runtime/main.py, whose behaviours are switched by QV_EXAMPLE_*
variables; see the top of that file).

  free_port() -> int                      an ephemeral loopback port that is free now
  example_entry() -> str                  the example runtime's main.py
  runtime_env(port, record, **example)    shell environment that runs the example on `port`,
                                          recording into `record`; keyword arguments become
                                          QV_EXAMPLE_<NAME> variables
  ready_file(shell) -> str                the ready file's path for a Shell without a packaged runtime
  events(shell) -> list[str]              the log's event names, in order
  records_of(shell, event) -> list[dict]  the log records of one event
  wait_for_event(shell, event, timeout)   the first record of that event
  read_record(path) -> dict or None       the example runtime's record file
  wait_for_record(path, pred, timeout)    the record once pred(record) holds
  page_reports(port) -> list[dict]        what the example page reported (GET /reports)
  wait_for_page(port, href, timeout)      the page's "load" report for exactly that address
  http_status(port, path) -> int or None  status of a GET, None when nothing answers
  process_gone(pid) -> bool               the process no longer runs (ended, or a zombie)
  ExampleRuntime(port, record, env)       the example started directly (attach tests); a
                                          context manager that ends it on exit
"""

import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

from harness import APP_IDENTIFIER, SYSTEM_PYTHON, wait_until

HOST_KIND_WORD = "shell"
TOKEN_PREFIX = "qv-shell-"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def example_entry():
    return os.path.join(os.environ["QV_SOURCE_DIR"], "examples", "client-runtime", "main.py")


def runtime_env(port, record, **example):
    env = {
        "QUORVALE_CLIENT_ROOT": os.path.dirname(example_entry()),
        "QUORVALE_CLIENT_ENTRY": None,
        "QUORVALE_CLIENT_PYTHON": SYSTEM_PYTHON,
        "QUORVALE_CLIENT_BIND_PORT": str(port),
        "QUORVALE_CLIENT_ATTACH_EXISTING": None,
        "QUORVALE_CLIENT_PROFILE": None,
        "QUORVALE_DESKTOP_SHELL_DEV": None,
        "QV_EXAMPLE_RECORD": record,
    }
    for name, value in example.items():
        env["QV_EXAMPLE_" + name.upper()] = str(value)
    return env


def default_url(port):
    return f"http://127.0.0.1:{port}/?desktop_shell_host={HOST_KIND_WORD}"


def ready_file(shell):
    return os.path.join(shell.env["XDG_DATA_HOME"], APP_IDENTIFIER, "logs", "desktop-shell-ready.json")


def events(shell):
    return [record["extra"]["event"] for record in shell.log_records()]


def records_of(shell, event):
    return [record for record in shell.log_records() if record["extra"]["event"] == event]


def wait_for_event(shell, event, timeout=20):
    def found():
        if not shell.running():
            raise RuntimeError(f"the shell ended before {event!r}: {shell.stderr()}")
        matches = records_of(shell, event)
        return matches[0] if matches else None
    return wait_until(found, timeout, message=f"no log record {event!r} within {timeout} s: {events(shell)}")


def read_record(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (FileNotFoundError, ValueError):
        return None


def wait_for_record(path, pred=lambda record: True, timeout=20):
    def found():
        record = read_record(path)
        return record if record is not None and pred(record) else None
    return wait_until(found, timeout, message=f"the example runtime's record did not come within {timeout} s")


def _get(port, path, timeout=2):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=timeout) as answer:
        return answer.status, answer.read()


def http_status(port, path="/status"):
    try:
        return _get(port, path)[0]
    except urllib.error.HTTPError as error:
        return error.code
    except OSError:
        return None


def page_reports(port):
    try:
        return json.loads(_get(port, "/reports")[1].decode("utf-8"))
    except (OSError, ValueError):
        return []


def wait_for_page(port, href, timeout=30):
    def found():
        for report in page_reports(port):
            if report.get("event") == "load" and report.get("href") == href:
                return report
        return None
    return wait_until(found, timeout, interval=0.2,
                      message=f"the web view did not show {href} within {timeout} s: {page_reports(port)}")


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            # The state follows the parenthesised command name.
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return True
    return state in ("Z", "X")


class ExampleRuntime:
    def __init__(self, port, record, env=None):
        self.port = port
        self.record = record
        self.env = dict(os.environ)
        self.env["QV_EXAMPLE_RECORD"] = record
        self.env.update(env or {})
        self.ready_file = record + ".ready.json"
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(
            [SYSTEM_PYTHON, example_entry(), "--desktop-shell", HOST_KIND_WORD, "--no-open-browser",
             "--no-shortcut", "--bind-host", "127.0.0.1", "--bind-port", str(self.port),
             "--ready-file", self.ready_file, "--shutdown-token", TOKEN_PREFIX + "test"],
            env=self.env, stdin=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: http_status(self.port) == 200, 15, message="the example runtime did not answer")
        return self

    def running(self):
        return self.proc.poll() is None

    def __exit__(self, *exc):
        if self.running():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        return False


def elapsed_since(start):
    return time.monotonic() - start
