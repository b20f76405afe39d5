"""Starting the real executable for end-to-end tests, each with a fresh HOME."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

# The program is started with the usual effect of the terminating signals,
# whatever this run was started with (nohup ignores SIGHUP, a background job
# of a shell without job control SIGINT): it keeps one ignored at its start
# ignored, and the tests send them.
for _number, _usual in ((signal.SIGHUP, signal.SIG_DFL), (signal.SIGINT, signal.default_int_handler)):
    if signal.getsignal(_number) == signal.SIG_IGN:
        signal.signal(_number, _usual)

EXE = os.environ.get("SORVANE_EXE", os.path.join(os.path.dirname(__file__), "../../build/sorvane"))
IDENTIFIER = "com.sorvane.desktop"
FIXTURES = os.environ.get("SORVANE_FIXTURES", os.path.join(os.path.dirname(__file__), "../fixtures"))
TOOLS = ("claude", "codex")
# The session bus configuration whose only services are the tests' own: nothing
# installed on the machine (a notification daemon, a panel, a portal) is started.
BUS_CONFIG = os.environ.get("SORVANE_TEST_BUS_CONFIG") or os.path.join(FIXTURES, "bus", "session.conf")
# Every deadline a test waits for is multiplied by this factor; a run on a slow
# or loaded machine (or a sanitized build) raises it.
SLOWDOWN = float(os.environ.get("SORVANE_TEST_SLOWDOWN") or 1)
# The executable is a launcher that loads the application from this library beside it.
APP_LIBRARY = "libsorvane-app.so"


def copy_program(folder):
    """Copies the executable with its application library into `folder`
    (not its resources); returns the copy's path."""
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, os.path.basename(EXE))
    shutil.copy2(EXE, exe)
    shutil.copy2(os.path.join(os.path.dirname(os.path.abspath(EXE)), APP_LIBRARY), folder)
    return exe


def fake_tools_path(tools_dir, path):
    """PATH with the fake tools' folder first; folders holding a real tool and
    relative entries are dropped, so a test never starts a real tool."""
    bin_dir = os.path.join(tools_dir, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    for name in TOOLS:
        os.symlink(os.path.abspath(os.path.join(FIXTURES, "tools", "fake-tool")), os.path.join(bin_dir, name))
    kept = [d for d in path.split(":")
            if os.path.isabs(d) and not any(os.path.exists(os.path.join(d, n)) for n in TOOLS)]
    return ":".join([bin_dir] + kept)


class Home:
    """A fresh HOME with its XDG folders and a session bus of its own; the
    environment the app runs in. An instance left over from another test can
    then never answer for this one (and ends when its bus goes)."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="sorvane-e2e-")
        self.env = dict(os.environ)
        self.env["HOME"] = self.root
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.root, ".config")
        self.env["XDG_DATA_HOME"] = os.path.join(self.root, ".local/share")
        self.env["XDG_CACHE_HOME"] = os.path.join(self.root, ".cache")
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            os.makedirs(self.env[key], exist_ok=True)
        self.tools = os.path.join(self.root, "fake-tools")
        self.env["PATH"] = fake_tools_path(self.tools, self.env.get("PATH", "/usr/bin:/bin"))
        self.env["SORVANE_FAKE_TOOLS"] = self.tools
        out = subprocess.run(["dbus-daemon", "--config-file=" + BUS_CONFIG, "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = out[0], int(out[1])

    @property
    def config_dir(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], IDENTIFIER)

    @property
    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], IDENTIFIER)

    def tool_scenarios(self, table):
        """The fake tools' scenarios (see tests/fixtures/tools/fake-tool)."""
        with open(os.path.join(self.tools, "scenarios.json"), "w", encoding="utf-8") as f:
            json.dump(table, f)

    def tool_runs(self):
        """The fake tools' run records, by process id."""
        runs = []
        folder = os.path.join(self.tools, "runs")
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            if name.endswith(".json"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    runs.append(json.load(f))
        return sorted(runs, key=lambda r: r["pid"])

    def keyring(self, entries=()):
        """A keyring of its own on this home's bus, unlocked, holding the entries (name, secret)."""
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="\n", text=True,
                       env=self.env, check=True, capture_output=True)
        for entry, secret in entries:
            subprocess.run(["secret-tool", "store", "--label=" + entry, "service", "Sorvane", "username", entry],
                           input=secret, text=True, env=self.env, check=True)

    def cleanup(self):
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except OSError:
            pass
        shutil.rmtree(self.root, ignore_errors=True)


def bus_name_owned(name, env):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                          "--object-path", "/org/freedesktop/DBus",
                          "--method", "org.freedesktop.DBus.NameHasOwner", name],
                         capture_output=True, text=True, env=env)
    return "true" in out.stdout


def scaled(seconds):
    """A deadline of `seconds` on a quiet machine, for this run."""
    return seconds * SLOWDOWN


def wait_until(predicate, timeout=15.0, step=0.1):
    """Polls `predicate` until it holds (True) or the scaled deadline passes (False)."""
    deadline = time.monotonic() + scaled(timeout)
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return bool(predicate())


def expect(predicate, what, timeout=15.0):
    """Waits for `predicate` like wait_until; fails the test naming what was awaited."""
    if not wait_until(predicate, timeout):
        raise AssertionError(f"waited {scaled(timeout):g} s for {what}")


def end_process(proc, grace=5):
    """Asks a child to end, kills it if it has not after `grace` seconds, and reaps it."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_xvfb(screen, *args):
    """An X server of its own (extra arguments such as "-extension", "XTEST"):
    (the process, its display name). Like the test session's, it keeps running
    across its clients (-noreset): a server that resets when its last client
    leaves clears what that client left on it and drops the connections made
    during the reset."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp",
                             "-noreset", *args], pass_fds=(write,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()
    if not number:
        end_process(proc)
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


class App:
    """The executable started directly (not through WebDriver); `popen` goes to subprocess.Popen."""

    def __init__(self, home, *args, **popen):
        self.home = home
        self.proc = subprocess.Popen([EXE, *args], env=home.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, **popen)

    def wait_ready(self):
        if not wait_until(lambda: bus_name_owned(IDENTIFIER + ".SingleInstance", self.home.env)):
            raise TimeoutError("the application did not take its bus name")

    def stop(self):
        end_process(self.proc)
        if not self.proc.stdout:
            return ""
        with self.proc.stdout:
            return self.proc.stdout.read()


def app_log(home):
    """The application's log file as text ("" before it exists)."""
    path = os.path.join(home.data_dir, "logs", "Sorvane.log")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()
