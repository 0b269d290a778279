#!/usr/bin/python3
"""Window benchmark: the shell against a bare GTK 3 + WebKitGTK window and Chromium's app mode.

Each run gets its own Xvfb screen (1920x1080x24), its own D-Bus session bus and a
fresh HOME with XDG folders; the subjects run interleaved, N rounds each, in an
order that rotates every round. Printed, as medians (and the worst case where it
matters) with ratios against the bare window and Chromium:

  exec -> mapped      the subject's main window is mapped (an X MapNotify)
  exec -> painted     a pixel of the loading page's card has the card's colour
  PSS                 the sum of Pss over the subject's process tree (the
                      shell's client runtime left out), once the page is painted
  CPU shown / hidden  share of one core used by that tree over a few seconds,
                      with the window shown, then closed (WM_DELETE_WINDOW:
                      the shell and the bare window hide it)
  ready -> painted    the example client runtime's ready file written -> the
                      runtime's page painted in the shell's window; and, from
                      the shell's own log, the time from the readiness-wait poll
                      that saw the file (its runtime_ready record) to the paint

The shell runs with a client runtime that never gets ready for the start-up
figures (its process is not counted), and with examples/client-runtime for the
readiness figure. --baseline runs a second shell binary (say, a build of an
older commit) as one more subject, with the shell's ratio to it. Chromium is optional: without /usr/bin/chromium (or --chromium)
its column is skipped. The benchmark reports; it does not fail on a figure.

  /usr/bin/python3 bench/window_bench.py --build build [--rounds 8] [--cpus 2-5]
"""

import argparse
import ctypes
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCREEN_W, SCREEN_H = 1920, 1080
WIN_W, WIN_H = 1360, 920
# The windows open centred; without a window manager there is no frame, so
# the page's viewport starts at the window's corner.
WIN_X, WIN_Y = (SCREEN_W - WIN_W) // 2, (SCREEN_H - WIN_H) // 2
# Inside the loading page's card, in its left padding (no text), on the
# card's middle row; the card is centred in the viewport.
CARD_PIXEL = (WIN_X + WIN_W // 2 - 250, WIN_Y + WIN_H // 2)
CARD_COLOUR = (11, 21, 40)
# Near the viewport's top-left corner: the example runtime page's background.
RUNTIME_PIXEL = (WIN_X + 12, WIN_Y + 12)
RUNTIME_COLOUR = (0xF4, 0xF6, 0xFB)
COLOUR_TOLERANCE = 6
APP_IDENTIFIER = "com.quorvale.client.desktop"

# -- Xlib through ctypes -------------------------------------------------------------

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
Z_PIXMAP = 2
CLIENT_MESSAGE = 33


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", XMapEvent), ("xclient", XClientMessageEvent),
                ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    # Only the leading fields are read; the rest is room.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("rest", ctypes.c_char * 256)]


X = ctypes.CDLL("libX11.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
X.XPending.argtypes = [ctypes.c_void_p]
X.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
X.XConnectionNumber.argtypes = [ctypes.c_void_p]
X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
X.XGetImage.restype = ctypes.c_void_p
X.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
X.XGetPixel.restype = ctypes.c_ulong
X.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
X.XDestroyImage.argtypes = [ctypes.c_void_p]
X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
X.XFlush.argtypes = [ctypes.c_void_p]
X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
X.XCloseDisplay.argtypes = [ctypes.c_void_p]
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)
X.XSetErrorHandler(_X_ERROR_HANDLER)  # a window may be gone before its attributes are read


class XWatch:
    """Watches the root window's children being mapped and reads screen pixels."""

    def __init__(self, display_name):
        self.display = X.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open X display {display_name}")
        self.root = X.XDefaultRootWindow(self.display)
        X.XSelectInput(self.display, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        X.XSync(self.display, 0)

    def close(self):
        X.XCloseDisplay(self.display)

    def poll_main_window(self):
        """The first mapped toplevel of the main window's size, or None."""
        event = XEvent()
        while X.XPending(self.display):
            X.XNextEvent(self.display, ctypes.byref(event))
            if event.type != MAP_NOTIFY or event.xmap.override_redirect:
                continue
            attributes = XWindowAttributes()
            if not X.XGetWindowAttributes(self.display, event.xmap.window, ctypes.byref(attributes)):
                continue
            if attributes.width >= WIN_W - 40 and attributes.height >= WIN_H - 200:
                return event.xmap.window
        return None

    def pixel(self, x, y):
        image = X.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, Z_PIXMAP)
        if not image:
            return None
        value = X.XGetPixel(image, 0, 0)
        X.XDestroyImage(image)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)

    def close_window(self, wid):
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = wid
        event.xclient.message_type = X.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = X.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0
        X.XSendEvent(self.display, wid, 0, 0, ctypes.byref(event))
        X.XFlush(self.display)


def colour_matches(pixel, want):
    return pixel is not None and all(abs(a - b) <= COLOUR_TOLERANCE for a, b in zip(pixel, want))


# -- processes ----------------------------------------------------------------------

def children_of():
    tree = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        tree.setdefault(int(fields[1]), []).append(int(name))
    return tree


def process_tree(root_pid, leave_out=()):
    """root_pid and its descendants, without the subtrees rooted at leave_out."""
    tree, result, pending = children_of(), [], [root_pid]
    while pending:
        pid = pending.pop()
        if pid in leave_out:
            continue
        result.append(pid)
        pending.extend(tree.get(pid, []))
    return result


def sum_over(pids, read_one):
    """The sum of read_one(pid) over the processes that still exist."""
    total = 0
    for pid in pids:
        try:
            total += read_one(pid)
        except OSError:
            pass
    return total


def pss_kib(pids):
    def pss(pid):
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
        return 0
    return sum_over(pids, pss)


def cpu_ticks(pids):
    def ticks(pid):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    return sum_over(pids, ticks)


def cpu_share(tree, seconds):
    """Share of one core used by the tree over `seconds` (tree() is re-read at both ends)."""
    hz = os.sysconf("SC_CLK_TCK")
    pids = tree()
    start_ticks, start = cpu_ticks(pids), time.monotonic()
    time.sleep(seconds)
    # Processes that ended meanwhile take their ticks with them; none is
    # expected to here.
    ticks, elapsed = cpu_ticks(pids) - start_ticks, time.monotonic() - start
    return ticks / hz / elapsed


def runtime_pids(shell_pid):
    """The shell's children that are its client runtime (Python), not WebKit's processes."""
    result = set()
    for pid in children_of().get(shell_pid, []):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        if b"--desktop-shell" in cmdline:
            result.add(pid)
    return result


# -- one isolated session -------------------------------------------------------------

class Session:
    """An Xvfb screen, a session bus and fresh per-user folders."""

    def __init__(self, cpus):
        self.cpus = cpus
        self.root = tempfile.mkdtemp(prefix="qv-window-bench.")
        home = os.path.join(self.root, "home")
        self.env = dict(os.environ)
        for key in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "QUORVALE_CLIENT_ROOT",
                    "QUORVALE_CLIENT_ENTRY", "QUORVALE_CLIENT_ATTACH_EXISTING", "QUORVALE_DESKTOP_SHELL_DEV"):
            self.env.pop(key, None)
        self.env.update(HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
                        XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=f"{self.root}/run",
                        TMPDIR=f"{self.root}/tmp", GDK_BACKEND="x11", NO_AT_BRIDGE="0",
                        LIBGL_ALWAYS_SOFTWARE="1")
        for key in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"):
            os.makedirs(self.env[key], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.procs = []
        read_end, write_end = os.pipe()
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.env["DISPLAY"] = ":" + f.readline().strip()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.watch = XWatch(self.env["DISPLAY"])

    def command(self, argv):
        return (["taskset", "-c", self.cpus] if self.cpus else []) + argv

    def close(self):
        self.watch.close()
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        # The bus may have started services (the accessibility bus) that
        # outlive it by a moment.
        shutil.rmtree(self.root, ignore_errors=True)


def stop(proc):
    if proc.poll() is None:
        # The whole group: Chromium and the runtime have children of their own.
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def wait_for(predicate, timeout, interval=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value is not None:
            return value
        time.sleep(interval)
    return None


def measure_start(session, argv, env, args, hide=True, tree_of=process_tree):
    """exec -> mapped and -> card painted, then PSS and CPU shown / hidden.

    tree_of(pid) gives the processes whose memory and CPU count."""
    result = {}
    start = time.monotonic()
    proc = subprocess.Popen(session.command(argv), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        wid = wait_for(lambda: session.watch.poll_main_window(), args.timeout)
        if wid is None:
            raise RuntimeError(f"{argv[0]}: no window within {args.timeout} s")
        result["mapped"] = time.monotonic() - start
        if wait_for(lambda: True if colour_matches(session.watch.pixel(*CARD_PIXEL), CARD_COLOUR) else None,
                    args.timeout) is None:
            raise RuntimeError(f"{argv[0]}: the card never reached its colour; pixel is "
                               f"{session.watch.pixel(*CARD_PIXEL)}")
        result["painted"] = time.monotonic() - start
        tree = lambda: tree_of(proc.pid)  # taskset execs the subject: same pid
        time.sleep(args.settle)
        result["pss"] = pss_kib(tree()) / 1024
        result["cpu_shown"] = cpu_share(tree, args.cpu_seconds)
        if hide:
            session.watch.close_window(wid)
            time.sleep(args.settle)
            if proc.poll() is not None:
                raise RuntimeError(f"{argv[0]}: ended on a close request")
            result["cpu_hidden"] = cpu_share(tree, args.cpu_seconds)
    finally:
        stop(proc)
    return result


def idle_runtime(folder):
    os.makedirs(folder, exist_ok=True)
    entry = os.path.join(folder, "main.py")
    with open(entry, "w") as f:
        f.write("import time\nwhile True:\n    time.sleep(60)\n")
    return {"QUORVALE_CLIENT_ROOT": folder, "QUORVALE_CLIENT_ENTRY": entry, "QUORVALE_CLIENT_PYTHON": "/usr/bin/python3"}


def run_bare(args):
    session = Session(args.cpus)
    try:
        return measure_start(session, [args.bare], session.env, args)
    finally:
        session.close()


def run_shell(args, binary=None):
    session = Session(args.cpus)
    try:
        env = dict(session.env, **idle_runtime(os.path.join(session.root, "idle-runtime")))
        return measure_start(session, [binary or args.shell], env, args,
                             tree_of=lambda pid: process_tree(pid, runtime_pids(pid)))
    finally:
        session.close()


def run_chromium(args):
    session = Session(args.cpus)
    try:
        page = os.path.join(REPO, "shell", "index.html")
        argv = [args.chromium, f"--app=file://{page}", f"--user-data-dir={session.root}/chromium",
                f"--window-size={WIN_W},{WIN_H}", f"--window-position={WIN_X},{WIN_Y}", "--no-first-run",
                "--no-default-browser-check", "--password-store=basic"]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")
        # Closing Chromium's last window ends it, so there is no hidden figure.
        return measure_start(session, argv, session.env, args, hide=False)
    finally:
        session.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def log_time(record):
    """A log record's wall-clock time in seconds, from its ISO-8601 text."""
    from datetime import datetime
    text = record.get("timestamp") or record.get("time") or record.get("ts")
    if text is None:
        return None
    return datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def run_ready(args):
    """Ready file written -> the runtime's page painted in the shell's window."""
    session = Session(args.cpus)
    port = free_port()
    env = dict(session.env, QUORVALE_CLIENT_ROOT=os.path.join(REPO, "examples", "client-runtime"),
               QUORVALE_CLIENT_ENTRY="main.py", QUORVALE_CLIENT_PYTHON="/usr/bin/python3",
               QUORVALE_CLIENT_BIND_PORT=str(port),
               # Ready once the loading page is up, at a moment the shell's
               # 250 ms poll does not know.
               QV_EXAMPLE_READY_DELAY=f"{args.ready_delay + random.uniform(0, 0.25):.3f}")
    data = os.path.join(env["XDG_DATA_HOME"], APP_IDENTIFIER)
    ready_file = os.path.join(data, "logs", "desktop-shell-ready.json")
    log_file = os.path.join(data, "client-runtime", "logs", "desktop-shell.jsonl")
    proc = subprocess.Popen(session.command([args.shell]), env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        if wait_for(lambda: session.watch.poll_main_window(), args.timeout) is None:
            raise RuntimeError("shell: no window")
        written = wait_for(lambda: os.stat(ready_file).st_mtime_ns if os.path.exists(ready_file) else None,
                           args.timeout + args.ready_delay, interval=0.001)
        if written is None:
            raise RuntimeError("the runtime wrote no ready file")
        if wait_for(lambda: True if colour_matches(session.watch.pixel(*RUNTIME_PIXEL), RUNTIME_COLOUR) else None,
                    args.timeout, interval=0.001) is None:
            raise RuntimeError(f"the runtime page was never painted; pixel is {session.watch.pixel(*RUNTIME_PIXEL)}")
        painted = time.time()
        result = {"ready_painted": painted - written / 1e9}
        with open(log_file, encoding="utf-8") as f:
            records = [json.loads(line) for line in f if line.strip()]
        for record in records:
            if record.get("extra", {}).get("event") == "runtime_ready":
                seen = log_time(record)
                if seen is not None:
                    result["poll_painted"] = painted - seen
        return result
    finally:
        stop(proc)
        session.close()


# -- report --------------------------------------------------------------------------

FIGURES = [("mapped", "exec -> window mapped", "s"), ("painted", "exec -> loading page painted", "s"),
           ("pss", "PSS of all processes", "MB"), ("cpu_shown", "CPU, loading page shown", "%"),
           ("cpu_hidden", "CPU, window hidden", "%")]


def fmt(value, unit):
    if value is None:
        return "n/a"
    if unit == "s":
        return f"{value:.3f} s"
    if unit == "%":
        return f"{value * 100:.1f} %"
    return f"{value:.0f} MB"


def median(runs, key):
    values = [r[key] for r in runs if key in r]
    return statistics.median(values) if values else None


def report(results, ready_runs, args):
    subjects = [s for s in ("bare", "shell", "chromium", "baseline") if results.get(s)]
    print(f"\nwindow benchmark: {args.rounds} interleaved rounds, medians"
          + (f", pinned to CPUs {args.cpus}" if args.cpus else ""))
    header = f"{'figure':32}" + "".join(f"{s:>14}" for s in subjects) + f"{'shell/bare':>12}"
    if "chromium" in subjects:
        header += f"{'shell/chromium':>16}"
    if "baseline" in subjects:
        header += f"{'shell/baseline':>16}"
    print(header)
    for key, label, unit in FIGURES:
        values = {s: median(results[s], key) for s in subjects}
        line = f"{label:32}" + "".join(f"{fmt(values[s], unit):>14}" for s in subjects)
        ratio = lambda a, b: f"{a / b:.2f}x" if a is not None and b else "n/a"
        line += f"{ratio(values.get('shell'), values.get('bare')):>12}"
        if "chromium" in subjects:
            line += f"{ratio(values.get('shell'), values.get('chromium')):>16}"
        if "baseline" in subjects:
            line += f"{ratio(values.get('shell'), values.get('baseline')):>16}"
        print(line)
    if ready_runs:
        for key, label in (("ready_painted", "ready file -> runtime page painted"),
                           ("poll_painted", "poll that saw it -> painted")):
            values = [r[key] for r in ready_runs if key in r]
            if values:
                print(f"{label:38} median {statistics.median(values) * 1000:6.0f} ms   "
                      f"worst {max(values) * 1000:6.0f} ms   (n={len(values)})")
    if args.raw:
        print(json.dumps({"runs": results, "ready": ready_runs}, indent=1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="the CMake build folder")
    parser.add_argument("--shell", help="the shell binary (default BUILD/quorvale-desktop-shell)")
    parser.add_argument("--bare", help="the bare window (default BUILD/bench/qv_bare_window)")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "", help="Chromium, or '' to skip it")
    parser.add_argument("--baseline", default="", help="another shell binary (an older build) to run as a fourth subject")
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--cpus", default="", help="pin every run to these CPUs (taskset -c)")
    parser.add_argument("--settle", type=float, default=1.5, help="seconds before PSS and each CPU figure")
    parser.add_argument("--cpu-seconds", type=float, default=4.0, help="length of each CPU measurement")
    parser.add_argument("--ready-delay", type=float, default=2.0, help="the runtime's start-up time before ready")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--only", default="bare,shell,chromium,ready", help="subjects to run")
    parser.add_argument("--raw", action="store_true", help="also print every run's figures")
    args = parser.parse_args()
    args.shell = args.shell or os.path.join(args.build, "quorvale-desktop-shell")
    args.bare = args.bare or os.path.join(args.build, "bench", "qv_bare_window")
    for tool in ("Xvfb", "dbus-daemon", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"window benchmark: {tool} is missing (see tools/install-deps.sh)")
    wanted = args.only.split(",")
    runners = {"bare": run_bare, "shell": run_shell}
    if "chromium" in wanted and args.chromium and os.access(args.chromium, os.X_OK):
        runners["chromium"] = run_chromium
    elif "chromium" in wanted:
        print("window benchmark: Chromium not found, its column is skipped")
    runners = {name: run for name, run in runners.items() if name in wanted}
    if args.baseline:
        runners["baseline"] = lambda args: run_shell(args, args.baseline)
    if "ready" in wanted:
        runners["ready"] = run_ready
    results = {name: [] for name in runners}
    names = list(runners)
    for round_index in range(args.rounds):
        order = names[round_index % len(names):] + names[:round_index % len(names)]
        for name in order:
            try:
                figures = runners[name](args)
            except RuntimeError as error:
                print(f"round {round_index + 1} {name}: {error}", file=sys.stderr)
                continue
            results[name].append(figures)
            shown = "  ".join(f"{k}={v:.3f}" for k, v in figures.items())
            print(f"round {round_index + 1} {name:8} {shown}", file=sys.stderr, flush=True)
    ready_runs = results.pop("ready", [])
    report(results, ready_runs, args)


if __name__ == "__main__":
    main()
