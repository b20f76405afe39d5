"""A small WebDriver client for WebKitWebDriver driving the real executable."""
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

from harness import scaled


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, exe, args=(), env=None, output=None):
        """`output`: a file that takes the standard output and error of the
        driver and of the program it starts (by default they are dropped)."""
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        quiet = None if os.environ.get("SORVANE_E2E_VERBOSE") else subprocess.DEVNULL
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            stdout=output or subprocess.DEVNULL, stderr=output or quiet, env=env)
        deadline = time.monotonic() + scaled(10)
        while True:
            try:
                self._request("GET", "/status")
                break
            except Exception:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": exe, "args": ["--automation", *args]}}}}
        value = self._request("POST", "/session", caps)
        self.session = value["sessionId"]

    def _request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}").get("value", {})
            raise WebDriverError(f"{payload.get('error')}: {payload.get('message')}") from None

    def cmd(self, method, path, body=None):
        return self._request(method, f"/session/{self.session}{path}", body)

    def execute_async(self, script, *args):
        """Runs `script` with a `done` callback as its last argument."""
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """Calls a native command from the page; returns {"ok": value} or {"err": text}."""
        # The answer travels as JSON text so the order of object keys survives.
        text = self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__SORVANE_IPC__.invoke(arguments[0], arguments[1])"
            ".then(v => done(JSON.stringify({ok: v === undefined ? null : v})),"
            " e => done(JSON.stringify({err: String(e)})));",
            command, args or {})
        return json.loads(text)

    def window_handles(self):
        return self.cmd("GET", "/window/handles")

    def switch_to(self, handle):
        self.cmd("POST", "/window", {"handle": handle})

    def handles_by_label(self):
        """The window handles by window label, each page waited for until it is ready."""
        handles = {}
        for handle in self.window_handles():
            self.switch_to(handle)
            self.wait_ready()
            handles[self.execute("return window.__SORVANE_IPC__.label")] = handle
        return handles

    def navigate(self, url):
        self.cmd("POST", "/url", {"url": url})

    def url(self):
        return self.cmd("GET", "/url")

    def wait_for(self, script, timeout=15):
        """Runs `script` in the page until it returns a true value; fails after the
        scaled deadline naming the script awaited."""
        deadline = time.monotonic() + scaled(timeout)
        while True:
            value = self.execute(script)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"waited {scaled(timeout):.0f} s for the page to make this true: {script}")
            time.sleep(0.1)

    def wait_ready(self):
        """Waits until the page of the current window has loaded with its bridge."""
        self.wait_for("return document.readyState === 'complete' && !!window.__SORVANE_IPC__")
        return self

    def quit(self):
        try:
            self._request("DELETE", f"/session/{self.session}", timeout=10)
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
