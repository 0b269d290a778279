#!/usr/bin/env python3
"""A small Quorvale client runtime for the desktop shell's run command and tests.

Run by the shell as

    python3 main.py --desktop-shell shell --no-open-browser --no-shortcut \
        --bind-host 127.0.0.1 --bind-port PORT --ready-file FILE \
        --shutdown-token TOKEN [--web | --local | --quorvale_server | --quorvale_webserver]

it serves, on 127.0.0.1:PORT (HTTP/1.1, every answer closes its connection):

    GET  /status           200 "ok" (see QV_EXAMPLE_STATUS_CODE)
    POST /client/shutdown  401 unless the header x-qv-shell-shutdown-token holds
                           the token; with it 200 (or QV_EXAMPLE_SHUTDOWN_STATUS),
                           then the runtime ends its own children and exits
    GET  /                 the client page; it defines window.__qvDesktopReload and
                           window.__qvDesktopHardReload and reports what it shows
    POST /report           the page's reports (JSON objects)
    GET  /reports          every report so far, as a JSON list
    GET  /print-frame      a page that reports "frame_load", then calls print()
    GET  /auth             401 with an HTTP Basic challenge, always

and, once it is ready, writes the ready file whole (a temporary file, then a
rename): {"status": "web_ready", "web_url": "http://localhost:PORT/", "pid": PID}.

Behaviours switched on by environment variables (all optional):

    QV_EXAMPLE_RECORD=path         keep a JSON record of argv, environment, cwd,
                                   pid, children and every request in that file
                                   (rewritten whole on each change)
    QV_EXAMPLE_READY_DELAY=secs    slow start: wait this long before the ready file
    QV_EXAMPLE_EXIT_BEFORE_READY=n exit with status n before serving or writing
                                   anything (after QV_EXAMPLE_READY_DELAY)
    QV_EXAMPLE_NEVER_READY=1       serve, but never write the ready file
    QV_EXAMPLE_READY_PID=n         write this pid (or "null") instead of our own
    QV_EXAMPLE_READY_STATUS=text   write this status (or "null") instead of web_ready
    QV_EXAMPLE_WEB_URL=url         write this web_url ("null" writes null,
                                   "absent" leaves the key out)
    QV_EXAMPLE_STATUS_CODE=n       answer GET /status with n (e.g. 503: never ready)
    QV_EXAMPLE_SHUTDOWN=mode       "refuse": 401 always; "ignore": answer 200 with
                                   the right token but keep running; "hold": answer
                                   200 with the right token, then keep running and
                                   keep the connection open without a further byte
    QV_EXAMPLE_SHUTDOWN_STATUS=n   the status of an accepted shutdown (200 or 202)
    QV_EXAMPLE_STUBBORN_CHILD=1    start a child `sleep` that ignores SIGTERM; its pid
                                   is recorded under "children"
    QV_EXAMPLE_DAEMONS=kinds       start double-forked `sleep`s that ignore SIGTERM and
                                   are left behind on every exit: a comma list of
                                   "group" (stays in our process group) and "session"
                                   (a session of its own); pids under "daemons"
    QV_EXAMPLE_IGNORE_TERM=1       ignore SIGTERM (end only by SIGKILL or a request)
    QV_EXAMPLE_NO_HOOKS=1          the page defines no reload hooks
    QV_EXAMPLE_DIALOG=kind         once loaded, the page opens a dialog of the web view:
                                   "print" (window.print()), "print_frame" (print() in a
                                   frame of the other loopback origin), "alert",
                                   "confirm", "prompt", "auth" (a frame whose address
                                   asks for HTTP Basic credentials), "notification"
                                   (asks for the permission), or, on a click anywhere in
                                   the page, "file", "color" or "select" (reported as
                                   "dialog_armed" once a click opens it); it reports
                                   "dialog_opening" before and "dialog_returned" once
                                   the page's call has returned
    QV_EXAMPLE_VERBOSE=1           log each request to standard error

Standard library only; runs under /usr/bin/python3.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN_HEADER = "x-qv-shell-shutdown-token"


def env(name, default=None):
    value = os.environ.get(name)
    return default if value is None or value == "" else value


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Quorvale example client runtime")
    parser.add_argument("--desktop-shell", default="")
    parser.add_argument("--no-open-browser", action="store_true")
    parser.add_argument("--no-shortcut", action="store_true")
    parser.add_argument("--bind-host", default="127.0.0.1")
    parser.add_argument("--bind-port", default="7778")
    parser.add_argument("--ready-file", default="")
    parser.add_argument("--shutdown-token", default="")
    profile = parser.add_mutually_exclusive_group()
    for name in ("web", "local", "quorvale_server", "quorvale_webserver"):
        profile.add_argument("--" + name, dest="profile", action="store_const", const=name)
    return parser.parse_args(argv)


class Recorder:
    """The optional record file that tests read; every change rewrites it whole."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.data = {
            "argv": sys.argv,
            "env": dict(os.environ),
            "cwd": os.getcwd(),
            "pid": os.getpid(),
            "children": [],
            "daemons": [],
            "requests": [],
            "ready_file_written": False,
        }
        self.flush()

    def update(self, change):
        with self.lock:
            change(self.data)
            self.flush_locked()

    def flush(self):
        with self.lock:
            self.flush_locked()

    def flush_locked(self):
        if not self.path:
            return
        write_whole(self.path, json.dumps(self.data, ensure_ascii=False, indent=1))


def write_whole(path, text):
    # Readers need only the atomic rename. An fsync here could take seconds
    # on a busy disk, and a runtime that answered the shutdown must exit
    # within the shell's wait.
    temp = "%s.tmp-%d" % (path, os.getpid())
    with open(temp, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temp, path)


def json_override(text, default):
    if text is None:
        return default
    if text == "null":
        return None
    return text


PAGE = """<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>Quorvale 示例客户端</title>
<style>
  body { margin: 0; font-family: "Noto Sans CJK SC", "DejaVu Sans", sans-serif;
         background: #f4f6fb; color: #1f2937; display: flex; align-items: center;
         justify-content: center; height: 100vh; }
  main { background: #fff; border-radius: 12px; padding: 32px 40px;
         box-shadow: 0 8px 24px rgba(31, 41, 55, 0.12); min-width: 360px; }
  h1 { margin: 0 0 12px; font-size: 22px; color: #2563eb; }
  p { margin: 6px 0; }
  code { background: #eef2ff; padding: 1px 6px; border-radius: 4px; }
</style>
</head>
<body>
<main>
  <h1 id="client-title">Quorvale 示例客户端</h1>
  <p>本地运行时已就绪。</p>
  <p>地址：<code id="client-href"></code></p>
  <p>重新加载：<span id="client-reloads">0</span> 次</p>
</main>
<script>
(function () {
  const state = { reload_calls: 0, hard_reload_calls: 0, hooks: __HOOKS__ };
  function report(event, details) {
    const body = {
      event: event,
      details: details || {},
      href: window.location.href,
      ready_state: document.readyState,
      title: document.title,
      state: state,
      at: Date.now()
    };
    return fetch('/report', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body)
    }).catch(function () {});
  }
  function shown() {
    document.getElementById('client-href').textContent = window.location.href;
    document.getElementById('client-reloads').textContent =
      String(state.reload_calls + state.hard_reload_calls);
  }
  if (state.hooks) {
    window.__qvDesktopReload = function () { state.reload_calls += 1; shown(); report('reload_hook'); };
    window.__qvDesktopHardReload = function () { state.hard_reload_calls += 1; shown(); report('hard_reload_hook'); };
  }
  window.addEventListener('load', function () { shown(); report('load').then(function () { openDialog(__DIALOG__); }); });

  // The dialogs a page can open in the web view (QV_EXAMPLE_DIALOG).
  function returned(kind, result) { return report('dialog_returned', { kind: kind, result: String(result) }); }
  function otherOrigin(path) {
    const url = new URL(path, window.location.href);
    url.hostname = url.hostname === '127.0.0.1' ? 'localhost' : '127.0.0.1';
    return url.toString();
  }
  function addFrame(src) {
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.appendChild(frame);
  }
  // A control over the whole page: any click in the window opens its chooser.
  function addCover(control) {
    control.id = 'dialog-cover';
    control.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;margin:0;opacity:0.01;';
    control.addEventListener('click', function () { report('dialog_click'); });
    control.addEventListener('change', function () { returned(kind, 'change'); });
    document.body.appendChild(control);
    // Once painted, a click lands on it.
    requestAnimationFrame(function () { requestAnimationFrame(function () { report('dialog_armed'); }); });
  }
  let kind = null;
  function openDialog(chosen) {
    kind = chosen;
    if (!kind) return;
    const scripted = {
      print: function () { window.print(); return 'printed'; },
      alert: function () { window.alert('示例提示'); return 'dismissed'; },
      confirm: function () { return window.confirm('示例确认'); },
      prompt: function () { return window.prompt('示例输入', ''); }
    };
    report('dialog_opening', { kind: kind }).then(function () {
      if (scripted[kind]) {
        returned(kind, scripted[kind]());
      } else if (kind === 'print_frame') {
        addFrame(otherOrigin('/print-frame'));
      } else if (kind === 'auth') {
        addFrame('/auth');
      } else if (kind === 'notification') {
        Notification.requestPermission().then(function (answer) { returned(kind, answer); });
      } else if (kind === 'file' || kind === 'color') {
        const input = document.createElement('input');
        input.type = kind;
        addCover(input);
      } else if (kind === 'select') {
        const select = document.createElement('select');
        select.size = 1;
        for (const text of ['一', '二', '三']) select.appendChild(new Option(text));
        addCover(select);
      }
    });
  }
})();
</script>
</body>
</html>
"""

# Served from the other loopback origin than the page's, so a print() in it
# comes from a frame of another origin.
PRINT_FRAME_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>print frame</title></head>
<body><p>打印框架</p>
<script>
fetch('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ event: 'frame_load', href: window.location.href, at: Date.now() }) })
  .catch(function () {})
  .then(function () { window.print(); });
</script></body></html>
"""


class Runtime:
    def __init__(self, args, recorder):
        self.args = args
        self.recorder = recorder
        self.port = int(args.bind_port)
        self.reports = []
        self.reports_lock = threading.Lock()
        self.children = []
        self.server = None

    def start_stubborn_child(self):
        # `exec` keeps the ignored SIGTERM disposition in the sleep itself.
        child = subprocess.Popen(
            ["/bin/sh", "-c", "trap '' TERM; exec sleep 600"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.children.append(child)
        self.recorder.update(lambda data: data["children"].append(child.pid))

    def start_daemon(self, own_session):
        # A shell in between starts it in the background and ends at once, so
        # the daemon is an orphan from the start: nothing of ours waits for it.
        inner = "trap '' TERM; echo $$; exec sleep 600 > /dev/null 2>&1"
        launcher = ("setsid " if own_session else "") + '/bin/sh -c "$0" &'
        between = subprocess.Popen(["/bin/sh", "-c", launcher, inner], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        pid = int(between.stdout.readline())
        between.stdout.close()
        between.wait()
        self.recorder.update(lambda data: data["daemons"].append(pid))

    def end_children(self):
        for child in self.children:
            try:
                child.kill()
                child.wait(timeout=2)
            except Exception:
                pass

    def write_ready_file(self):
        if not self.args.ready_file:
            return
        payload = {
            "status": json_override(os.environ.get("QV_EXAMPLE_READY_STATUS"), "web_ready"),
            "web_url": json_override(os.environ.get("QV_EXAMPLE_WEB_URL"), "http://localhost:%d/" % self.port),
            "pid": os.getpid(),
        }
        pid_text = os.environ.get("QV_EXAMPLE_READY_PID")
        if pid_text is not None:
            payload["pid"] = None if pid_text == "null" else int(pid_text)
        if os.environ.get("QV_EXAMPLE_WEB_URL") == "absent":
            del payload["web_url"]
        write_whole(self.args.ready_file, json.dumps(payload, ensure_ascii=False))
        self.recorder.update(lambda data: data.__setitem__("ready_file_written", True))

    def exit_soon(self):
        def run():
            time.sleep(0.05)
            self.end_children()
            self.recorder.update(lambda data: data.__setitem__("exited_by_request", True))
            os._exit(0)

        threading.Thread(target=run, daemon=True).start()

    def add_report(self, report):
        with self.reports_lock:
            self.reports.append(report)

    def reports_json(self):
        with self.reports_lock:
            return json.dumps(self.reports, ensure_ascii=False)


def make_handler(runtime):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "QuorvaleExampleRuntime/1.0"

        def log_message(self, fmt, *args):
            if env("QV_EXAMPLE_VERBOSE"):
                sys.stderr.write("example runtime: " + (fmt % args) + "\n")

        def record(self, body):
            entry = {
                "method": self.command,
                "path": self.path,
                "headers": {key.lower(): value for key, value in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "at": time.time(),
            }
            runtime.recorder.update(lambda data: data["requests"].append(entry))

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length > 0 else b""

        def answer(self, code, body, content_type="text/plain; charset=utf-8", extra_headers=None):
            data = body.encode("utf-8")
            self.send_response(code)
            for key, value in (extra_headers or {}).items():
                self.send_header(key, value)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()

        def do_GET(self):
            self.record(b"")
            path = self.path.split("?", 1)[0]
            if path == "/status":
                code = int(env("QV_EXAMPLE_STATUS_CODE", "200"))
                self.answer(code, json.dumps({"status": "ok" if code == 200 else "starting"}),
                            "application/json")
            elif path == "/reports":
                self.answer(200, runtime.reports_json(), "application/json; charset=utf-8")
            elif path == "/":
                hooks = "false" if env("QV_EXAMPLE_NO_HOOKS") else "true"
                dialog = json.dumps(env("QV_EXAMPLE_DIALOG"))
                page = PAGE.replace("__HOOKS__", hooks).replace("__DIALOG__", dialog)
                self.answer(200, page, "text/html; charset=utf-8")
            elif path == "/print-frame":
                self.answer(200, PRINT_FRAME_PAGE, "text/html; charset=utf-8")
            elif path == "/auth":
                self.answer(401, "credentials needed", extra_headers={"WWW-Authenticate": 'Basic realm="example"'})
            else:
                self.answer(404, "not found")

        def do_POST(self):
            body = self.read_body()
            self.record(body)
            path = self.path.split("?", 1)[0]
            if path == "/client/shutdown":
                self.shutdown_request()
            elif path == "/report":
                try:
                    runtime.add_report(json.loads(body.decode("utf-8")))
                except ValueError:
                    self.answer(400, "bad report")
                    return
                self.answer(200, "ok")
            else:
                self.answer(404, "not found")

        def shutdown_request(self):
            mode = env("QV_EXAMPLE_SHUTDOWN", "")
            token = self.headers.get(TOKEN_HEADER)
            if mode == "refuse" or not runtime.args.shutdown_token or token != runtime.args.shutdown_token:
                self.answer(401, "unauthorized")
                return
            self.answer(int(env("QV_EXAMPLE_SHUTDOWN_STATUS", "200")), "shutting down")
            if mode == "hold":
                # The handler never returns, so the server never closes this
                # connection; the thread is a daemon and ends with the process.
                threading.Event().wait()
            elif mode != "ignore":
                runtime.exit_soon()

    return Handler


def main(argv):
    args = parse_args(argv)
    recorder = Recorder(env("QV_EXAMPLE_RECORD"))
    runtime = Runtime(args, recorder)

    delay = float(env("QV_EXAMPLE_READY_DELAY", "0"))
    exit_code = env("QV_EXAMPLE_EXIT_BEFORE_READY")
    if exit_code is not None:
        time.sleep(delay)
        return int(exit_code)

    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer.daemon_threads = True
    runtime.server = ThreadingHTTPServer((args.bind_host or "127.0.0.1", runtime.port), make_handler(runtime))
    if env("QV_EXAMPLE_STUBBORN_CHILD"):
        runtime.start_stubborn_child()
    for kind in env("QV_EXAMPLE_DAEMONS", "").split(","):
        if kind in ("group", "session"):
            runtime.start_daemon(kind == "session")

    def on_term(signum, frame):
        runtime.end_children()
        os._exit(128 + signum)

    signal.signal(signal.SIGTERM, signal.SIG_IGN if env("QV_EXAMPLE_IGNORE_TERM") else on_term)

    if not env("QV_EXAMPLE_NEVER_READY"):
        def become_ready():
            time.sleep(delay)
            runtime.write_ready_file()

        threading.Thread(target=become_ready, daemon=True).start()
    try:
        runtime.server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        runtime.end_children()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
