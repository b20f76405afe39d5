"""A desktop for the end-to-end tests of the popup: openbox over the test
session's X server, windows found through _NET_CLIENT_LIST, xdotool for the
user's keys, and a fake chat application."""
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

from Xlib import X, display

from harness import end_process, scaled, start_xvfb, wait_until

FIXTURES = os.path.join(os.environ.get("SORVANE_FIXTURES", os.path.join(os.path.dirname(__file__), "../fixtures")),
                        "desktop")


def _root_property(name):
    d = display.Display()
    try:
        atom = d.intern_atom(name)
        prop = d.screen().root.get_full_property(atom, X.AnyPropertyType)
        return list(prop.value) if prop else []
    except Exception:
        return []
    finally:
        d.close()


def _window_manager_running():
    """Whether a window manager runs: the root window names its check window,
    and that window, which ends with the manager's connection, names itself.
    The root's property alone outlives the manager (openbox leaves it)."""
    d = display.Display()
    try:
        atom = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
        named = d.screen().root.get_full_property(atom, X.AnyPropertyType)
        if not named:
            return False
        own = d.create_resource_object("window", named.value[0]).get_full_property(atom, X.AnyPropertyType)
        return bool(own) and own.value[0] == named.value[0]
    except Exception:  # the check window is gone
        return False
    finally:
        d.close()


class WindowManager:
    """openbox for the length of a `with` block."""

    def __enter__(self):
        self.errors = tempfile.TemporaryFile("w+")
        self.proc = subprocess.Popen(["openbox", "--sm-disable", "--config-file",
                                      os.path.join(FIXTURES, "openbox.xml")],
                                     stdout=subprocess.DEVNULL, stderr=self.errors)
        wait_until(lambda: self.proc.poll() is not None or _window_manager_running(), timeout=10)
        if self.proc.poll() is not None or not _window_manager_running():
            end_process(self.proc)
            self.errors.seek(0)
            raise RuntimeError("openbox did not start\n" + self.errors.read().strip())
        return self

    def __exit__(self, *exc):
        end_process(self.proc)
        self.errors.close()
        wait_until(lambda: not _window_manager_running(), timeout=5)


def client_windows():
    return _root_property("_NET_CLIENT_LIST")


def active_window():
    active = _root_property("_NET_ACTIVE_WINDOW")
    return active[0] if active else 0


def window_title(window_id):
    d = display.Display()
    try:
        w = d.create_resource_object("window", window_id)
        prop = w.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
        return prop.value.decode() if prop else (w.get_wm_name() or "")
    except Exception:
        return ""
    finally:
        d.close()


def find_window(title, timeout=10):
    found = []

    def look():
        found[:] = [w for w in client_windows() if window_title(w) == title]
        return bool(found)

    wait_until(look, timeout=timeout)
    return found[0] if found else 0


def geometry(window_id):
    """(x, y, width, height) of a window in root coordinates, or None once it is gone."""
    d = display.Display()
    try:
        w = d.create_resource_object("window", window_id)
        g = w.get_geometry()
        at = w.translate_coords(d.screen().root, 0, 0)
        return (-at.x, -at.y, g.width, g.height)
    except Exception:
        return None
    finally:
        d.close()


def is_viewable(window_id):
    d = display.Display()
    try:
        return d.create_resource_object("window", window_id).get_attributes().map_state == X.IsViewable
    except Exception:
        return False
    finally:
        d.close()


def pointer():
    """The pointer's position on the root window."""
    d = display.Display()
    try:
        p = d.screen().root.query_pointer()
        return (p.root_x, p.root_y)
    finally:
        d.close()


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=10)


class FakeChat:
    """The GTK stand-in of a chat application, run as a program called `name`."""

    def __init__(self, name="slack", title="general - Acme - Slack", wm_class="Slack", text=""):
        self.dir = tempfile.mkdtemp(prefix="fakechat-")
        # A copy, not a link: the program name is read from /proc/PID/exe.
        exe = os.path.join(self.dir, name)
        shutil.copy("/usr/bin/python3", exe)
        self.title = title
        self.proc = subprocess.Popen([exe, os.path.join(FIXTURES, "fakechat.py"), "--title", title,
                                      "--class", wm_class, "--text", text],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the fake chat app did not start")
        # Its lines come through a thread: a select() on the pipe cannot see
        # lines the file object has already buffered (two changes of the text
        # view written at once, as a paste over a selection does).
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.window = find_window(title)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def activate(self):
        xdotool("windowactivate", "--sync", self.window)
        wait_until(lambda: active_window() == self.window, timeout=5)

    def select_all(self):
        self.activate()
        xdotool("key", "--clearmodifiers", "ctrl+a")

    def wait_buffer(self, expected, timeout=10):
        """Waits until the text view holds `expected`; returns its last contents."""
        deadline = time.monotonic() + scaled(timeout)
        last = None
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            if line.startswith("buffer: "):
                last = line[len("buffer: "):].rstrip("\n").replace("\\n", "\n")
                if last == expected:
                    return last
        return last

    def close(self):
        end_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


def clipboard_text(selection="CLIPBOARD"):
    """The CLIPBOARD (or PRIMARY) as text, through xdotool-free python: None when empty."""
    out = subprocess.run(["/usr/bin/python3", os.path.join(FIXTURES, "read_clipboard.py"), selection],
                         capture_output=True, text=True, timeout=10)
    return out.stdout if out.returncode == 0 else None


def own_clipboard(text):
    """Puts `text` on the CLIPBOARD from a helper process; returns the process (keep it alive)."""
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(FIXTURES, "selection_owner.py"), "text", text],
                            stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "ready":
        raise RuntimeError("the clipboard owner did not start")
    return proc


def wait_time(seconds):
    time.sleep(seconds)


class OtherDisplay:
    """A second X server for a `with` block (extra arguments such as
    "-extension", "XTEST"); DISPLAY names it meanwhile."""

    def __init__(self, *args, screen="1280x1024x24"):
        self.args = args
        self.screen = screen

    def __enter__(self):
        self.proc, name = start_xvfb(self.screen, *self.args)
        self.saved = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = name
        return self

    def __exit__(self, *exc):
        if self.saved is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.saved
        self.proc.terminate()
        self.proc.wait(5)


class WindowFrames:
    """What a window shows on the X server, read with one connection: finds
    the popup (a client window that skips the taskbar), waits until it is
    mapped and reads its pixels from then on, as fast as the server answers."""

    def __init__(self):
        self.d = display.Display()
        self.state = self.d.intern_atom("_NET_WM_STATE")
        self.skip = self.d.intern_atom("_NET_WM_STATE_SKIP_TASKBAR")
        self.clients = self.d.intern_atom("_NET_CLIENT_LIST")

    def close(self):
        self.d.close()

    def _window(self, wid):
        return self.d.create_resource_object("window", wid)

    def find_popup(self, timeout=20):
        """The popup's window id once the window manager lists it, or 0 at the scaled deadline."""
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            prop = self.d.screen().root.get_full_property(self.clients, X.AnyPropertyType)
            for wid in list(prop.value) if prop else []:
                try:
                    state = self._window(wid).get_full_property(self.state, X.AnyPropertyType)
                except Exception:
                    continue
                if state and self.skip in state.value:
                    return wid
            time.sleep(0.002)
        return 0

    def viewable(self, wid):
        try:
            return self._window(wid).get_attributes().map_state == X.IsViewable
        except Exception:
            return False

    def wait_mapped(self, wid, timeout=20):
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            if self.viewable(wid):
                return True
            time.sleep(0.001)
        return False

    def image(self, wid):
        """The window's pixels (32-bit, as X sends them) and its size, or None."""
        try:
            w = self._window(wid)
            g = w.get_geometry()
            return w.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data, (g.width, g.height)
        except Exception:
            return None

    def frames(self, wid, seconds):
        """[(seconds since the first read, pixels, size)] for `seconds`."""
        out = []
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            got = self.image(wid)
            if got:
                out.append((time.monotonic() - start, *got))
        return out


def flat(pixels):
    """Whether an image is one colour all over (a window showing nothing)."""
    return len(pixels) < 8 or pixels == pixels[:4] * (len(pixels) // 4)
