"""Shared end-to-end harness: run the real shell under Xvfb and look at it.

Tests run under tests/fixtures/headless.sh (its own Xvfb 1920x1080 screen,
session bus, HOME and XDG folders) with /usr/bin/python3, and find the shell
in $QV_SHELL_BINARY.

API (kept stable; other test files import it):

  Shell(env=None, root=None, isolated=True, args=(), binary=None, cwd=None)
      A context manager that starts the shell on entry and makes sure it is
      gone on exit. The shell gets os.environ plus `env` (a value of None
      removes the variable). With isolated=True it also gets HOME,
      XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR under `root`
      (default: a fresh temporary folder per Shell, removed on exit; pass the
      same root to two Shells to let them share their per-user folders).
      Attributes and methods:
        proc, pid, root, home, env        the process, its id, its folders and environment
        data_dir                          $XDG_DATA_HOME/com.quorvale.client.desktop/client-runtime
        log_file                          data_dir/logs/desktop-shell.jsonl
        start()                           (done by __enter__) starts the process
        running()                         True while the process has not ended
        wait(timeout=20) -> int           waits for the end, returns the exit status
        stdout(), stderr() -> str         what the process wrote so far
        wait_for_window(timeout=20) -> int
                                          X id of the shell's toplevel titled "Quorvale"
        log_records() -> list[dict]       the log's complete JSON lines, in order
        log_events() -> list[str]         each record's event name (record["extra"]["event"])
        wait_for_log(event, timeout=20, pred=None) -> dict
                                          the first record with that event name (and pred(record))
        terminate(sig=signal.SIGTERM, timeout=20) -> int
                                          sends the signal, waits, returns the exit status

  record_event(record) -> str or None                 a log record's event name
  wait_until(pred, timeout=20, interval=0.1, message=None)
      Calls pred until it returns something truthy and returns that; raises
      TimeoutError after `timeout` seconds.
  shell_windows(pid=None, title="Quorvale") -> list[int]
      X ids of the toplevel windows with that title (and that _NET_WM_PID).
  window_geometry(wid) -> dict(x, y, width, height)   absolute, from xwininfo
  window_viewable(wid) -> bool                        xwininfo's "IsViewable"
  window_state(wid) -> str or None                    WM_STATE: "Normal", "Iconic", "Withdrawn"
  wm_normal_hints(wid) -> dict                        xprop's WM_NORMAL_HINTS, e.g.
      {"min_size": (1120, 760), "max_size": None, ...}
  close_window(wid)
      Sends WM_DELETE_WINDOW as a user's close button does (works without a
      window manager). Never use `xdotool windowclose`: it destroys the X
      window and kills the program.
  start_openbox() -> Openbox
      Starts a window manager (needed for minimising and for an active
      window); a context manager whose exit stops it. Returns once the
      manager has taken the screen; fails as soon as it ends instead.
  iconify_window(wid)
      Asks the window manager to minimise the window (needs start_openbox()).
  accessible_texts(pid, timeout=5) -> list[str]
      The names and texts of every node of the process's accessibility tree
      (AT-SPI), WebKit pages included, in tree order without duplicates.
      Needs nothing beyond headless.sh (the AT-SPI bus is D-Bus activated).
      WebKitGTK leaves out the text of an inline element that is a flex item
      (the loading page's "startup-status" line is one): such text cannot be
      read here.
  screenshot(path)
      Writes a PNG of the whole screen.
  idle_runtime(folder) -> dict
      Environment for a client runtime that starts and never gets ready, so
      the window keeps its loading page (for 45 s).
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import textwrap
import time

APP_IDENTIFIER = "com.quorvale.client.desktop"
WINDOW_TITLE = "Quorvale"
SYSTEM_PYTHON = "/usr/bin/python3"


# Waits end as soon as their condition holds, so a loaded or two-core machine
# only stretches how long a failing wait takes to give up.
TIME_SCALE = float(os.environ.get("QV_TEST_TIME_SCALE", "3"))


def wait_until(pred, timeout=20, interval=0.1, message=None):
    deadline = time.monotonic() + timeout * TIME_SCALE
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(message or f"condition not met within {timeout} s")
        time.sleep(interval)


def record_event(record):
    """A log record's event name: it travels among the record's fields."""
    return (record.get("extra") or {}).get("event")


def _run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=False).stdout


class Shell:
    def __init__(self, env=None, root=None, isolated=True, args=(), binary=None, cwd=None):
        self.binary = binary or os.environ["QV_SHELL_BINARY"]
        self.args = list(args)
        self.cwd = cwd
        self.isolated = isolated
        self._own_root = isolated and root is None
        self.root = root if root is not None else (tempfile.mkdtemp(prefix="qv-shell-") if isolated else None)
        self.env = dict(os.environ)
        if isolated:
            self.home = os.path.join(self.root, "home")
            folders = {
                "HOME": self.home,
                "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
                "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                "TMPDIR": os.path.join(self.root, "tmp"),
            }
            for path in folders.values():
                os.makedirs(path, exist_ok=True)
            self.env.update(folders)
        for key, value in (env or {}).items():
            if value is None:
                self.env.pop(key, None)
            else:
                self.env[key] = value
        self.home = self.env.get("HOME")
        data_home = self.env.get("XDG_DATA_HOME") or os.path.join(self.home or "/", ".local", "share")
        self.data_dir = os.path.join(data_home, APP_IDENTIFIER, "client-runtime")
        self.log_file = os.path.join(self.data_dir, "logs", "desktop-shell.jsonl")
        self.proc = None
        self.pid = None
        self._out_dir = tempfile.mkdtemp(prefix="qv-shell-out-")

    # -- process --------------------------------------------------------------
    def start(self):
        self._stdout = open(os.path.join(self._out_dir, "stdout"), "wb")
        self._stderr = open(os.path.join(self._out_dir, "stderr"), "wb")
        self.proc = subprocess.Popen([self.binary, *self.args], env=self.env, cwd=self.cwd,
                                     stdin=subprocess.DEVNULL, stdout=self._stdout, stderr=self._stderr,
                                     start_new_session=True)
        self.pid = self.proc.pid
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def _read(self, name):
        with open(os.path.join(self._out_dir, name), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        return self._read("stdout")

    def stderr(self):
        return self._read("stderr")

    def terminate(self, sig=signal.SIGTERM, timeout=20):
        if self.running():
            self.proc.send_signal(sig)
        return self.proc.wait(timeout=timeout)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        try:
            if self.running():
                self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait(timeout=10)
        finally:
            for f in (getattr(self, "_stdout", None), getattr(self, "_stderr", None)):
                if f:
                    f.close()
            shutil.rmtree(self._out_dir, ignore_errors=True)
            if self._own_root:
                shutil.rmtree(self.root, ignore_errors=True)
        return False

    # -- window ---------------------------------------------------------------
    def wait_for_window(self, timeout=20):
        def found():
            if not self.running():
                raise RuntimeError(f"the shell ended with status {self.proc.returncode}: {self.stderr()}")
            # While the first web view is built, WebKit creates and destroys a
            # throw-away toplevel of its own that carries the application's
            # name too; only a mapped window counts (the window opens shown).
            viewable = [wid for wid in shell_windows(self.pid) if window_viewable(wid)]
            return viewable[0] if viewable else None
        return wait_until(found, timeout, message=f"no window titled {WINDOW_TITLE!r} within {timeout} s")

    # -- log ------------------------------------------------------------------
    def log_records(self):
        try:
            with open(self.log_file, "rb") as f:
                data = f.read().decode("utf-8")
        except FileNotFoundError:
            return []
        # A line without its line feed may still be being written.
        return [json.loads(line) for line in data.split("\n")[:-1] if line]

    def log_events(self):
        return [record_event(r) for r in self.log_records()]

    def wait_for_log(self, event, timeout=20, pred=None):
        def found():
            for record in self.log_records():
                if record_event(record) == event and (pred is None or pred(record)):
                    return record
            return None
        return wait_until(found, timeout, message=f"no log record {event!r} within {timeout} s")


# -- X windows ----------------------------------------------------------------
_TREE_LINE = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)":')


def _x_property(wid, name):
    return _run("xprop", "-id", str(wid), name)


def shell_windows(pid=None, title=WINDOW_TITLE):
    """Toplevels (not GTK's hidden client-leader window) titled `title`."""
    result = []
    for line in _run("xwininfo", "-root", "-tree").splitlines():
        match = _TREE_LINE.match(line)
        if not match or match.group(2) != title:
            continue
        wid = int(match.group(1), 16)
        # GTK's client leader carries the application name as its title too,
        # but it is never a managed window and has no window type.
        if "_NET_WM_WINDOW_TYPE(ATOM)" not in _x_property(wid, "_NET_WM_WINDOW_TYPE"):
            continue
        if pid is not None:
            found = re.search(r"= (\d+)", _x_property(wid, "_NET_WM_PID"))
            if not found or int(found.group(1)) != pid:
                continue
        result.append(wid)
    return result


def window_geometry(wid):
    info = _run("xwininfo", "-id", str(wid))
    def field(name):
        return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
    return {"x": field("Absolute upper-left X"), "y": field("Absolute upper-left Y"),
            "width": field("Width"), "height": field("Height")}


def window_viewable(wid):
    return "IsViewable" in _run("xwininfo", "-id", str(wid))


def window_state(wid):
    found = re.search(r"window state: (\w+)", _x_property(wid, "WM_STATE"))
    return found.group(1) if found else None


def wm_normal_hints(wid):
    text = _x_property(wid, "WM_NORMAL_HINTS")
    def pair(label):
        found = re.search(rf"{label}: (\d+) by (\d+)", text)
        return (int(found.group(1)), int(found.group(2))) if found else None
    return {"min_size": pair("minimum size"), "max_size": pair("maximum size"),
            "base_size": pair("base size"), "size": pair("specified size"), "raw": text}


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    lib = ctypes.CDLL("libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    lib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                       ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
    lib.XFree.argtypes = [ctypes.c_void_p]
    lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
    lib.XEventsQueued.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XPending.argtypes = [ctypes.c_void_p]
    lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
    return lib


def _send_client_message(target, wid, message_type, data, event_mask=0):
    lib = _xlib()
    display = lib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.send_event = 1
        event.xclient.display = display
        event.xclient.window = wid
        event.xclient.message_type = lib.XInternAtom(display, message_type.encode(), 0)
        event.xclient.format = 32
        for i, value in enumerate(data):
            event.xclient.data[i] = lib.XInternAtom(display, value.encode(), 0) if isinstance(value, str) else value
        destination = lib.XDefaultRootWindow(display) if target == "root" else wid
        lib.XSendEvent(display, destination, 0, event_mask, ctypes.byref(event))
        lib.XFlush(display)
    finally:
        lib.XCloseDisplay(display)


def close_window(wid):
    _send_client_message("window", wid, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0])


def iconify_window(wid):
    # ICCCM WM_CHANGE_STATE with IconicState (3), to the root window.
    substructure = (1 << 19) | (1 << 20)
    _send_client_message("root", wid, "WM_CHANGE_STATE", [3], substructure)


def _root_cardinal(lib, display, name):
    """A 32-bit root window property's first value, or None."""
    kind, size, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ulong)()
    status = lib.XGetWindowProperty(display, lib.XDefaultRootWindow(display), lib.XInternAtom(display, name.encode(), 0),
                                    0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(size), ctypes.byref(count),
                                    ctypes.byref(after), ctypes.byref(data))
    try:
        return data[0] if status == 0 and size.value == 32 and count.value == 1 else None
    finally:
        if data:
            lib.XFree(data)


def _wait_for_root_property(proc, name, value, timeout):
    """Waits, on property change events, until the root window's `name` is
    `value`; False when proc ends or the time is up first."""
    lib = _xlib()
    display = lib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    deadline = time.monotonic() + timeout * TIME_SCALE
    with open(os.pidfd_open(proc.pid), "rb", buffering=0) as ended:
        try:
            property_change_mask = 1 << 22
            lib.XSelectInput(display, lib.XDefaultRootWindow(display), property_change_mask)
            event = _XEvent()
            # Events selected before the property is read: no change slips between.
            while _root_cardinal(lib, display, name) != value:
                left = deadline - time.monotonic()
                if proc.poll() is not None or left <= 0:
                    return False
                if lib.XEventsQueued(display, 0) == 0:  # QueuedAlready
                    select.select([lib.XConnectionNumber(display), ended], [], [], left)
                while lib.XPending(display):
                    lib.XNextEvent(display, ctypes.byref(event))
            return True
        finally:
            lib.XCloseDisplay(display)


class Openbox:
    def __init__(self):
        # What openbox says goes into the failure, should it not start.
        self.output = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL,
                                     stdout=self.output, stderr=subprocess.STDOUT)
        # Openbox names its process on the root window once it has taken the
        # window management of the screen; an earlier manager's check window
        # may still stand there.
        if not _wait_for_root_property(self.proc, "_OPENBOX_PID", self.proc.pid, 20):
            self.output.seek(0)
            said = self.output.read().decode("utf-8", "replace")
            state = "it runs" if self.proc.poll() is None else f"it ended with status {self.proc.returncode}"
            self.stop()
            raise RuntimeError(f"openbox did not start on {os.environ.get('DISPLAY')}; {state}; it said: {said!r}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.output.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def start_openbox():
    return Openbox()


# -- accessibility ------------------------------------------------------------
_ATSPI_DUMP = textwrap.dedent("""
    import json, sys
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    pid = int(sys.argv[1])
    texts = []
    def add(text):
        if text and text.strip() and text not in texts:
            texts.append(text)
    def walk(node, depth):
        if node is None or depth > 60:
            return
        try:
            add(node.get_name())
            iface = node.get_text_iface()
            if iface is not None:
                add(Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)))
            for i in range(node.get_child_count()):
                walk(node.get_child_at_index(i), depth + 1)
        except Exception:
            pass
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app, 0)
        except Exception:
            pass
    print(json.dumps(texts))
""")


def accessible_texts(pid, timeout=5):
    """Texts of the process's accessibility tree; WebKit's web process
    registers its page under the shell's own application node."""
    result = subprocess.run([SYSTEM_PYTHON, "-c", _ATSPI_DUMP, str(pid)], capture_output=True, text=True,
                            timeout=timeout + 25, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"AT-SPI dump failed: {result.stderr}")
    return json.loads(result.stdout.strip().splitlines()[-1])


# -- misc ---------------------------------------------------------------------
def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True, capture_output=True)


def idle_runtime(folder):
    os.makedirs(folder, exist_ok=True)
    entry = os.path.join(folder, "main.py")
    with open(entry, "w") as f:
        f.write("import time\nwhile True:\n    time.sleep(60)\n")
    return {"QUORVALE_CLIENT_ROOT": folder, "QUORVALE_CLIENT_ENTRY": entry,
            "QUORVALE_CLIENT_PYTHON": SYSTEM_PYTHON}
