"""Usage numbers, problem reports and self-update through the real executable:
the telemetry stand-in on 127.0.0.1 (SORVANE_TELEMETRY_URL), the release
stand-in over https with a CA made here (SORVANE_UPDATE_URL,
SORVANE_TEST_CA_FILE), the test build's update key (made at configure time)
and the build run as an AppImage whose file lies in the test's folder."""
import base64
import json
import os
import subprocess
import unittest

from harness import EXE, FIXTURES, Home, wait_until
from test_http_api import StandIn
from test_pipeline import TRANSLATE
from webdriver import Driver

KEY_DIR = os.environ.get("SORVANE_TEST_KEY_DIR", os.path.join(os.path.dirname(__file__), "../../build/test-update-key"))

STATUS_EVENT = """
    const done = arguments[arguments.length - 1];
    const ipc = window.__SORVANE_IPC__;
    let status = null;
    ipc.addListener('update:status', (p) => { status = p; });
    ipc.invoke('plugin:event|listen', {event: 'update:status'})
      .then(() => ipc.invoke('update_check', {}))
      .then((answer) => setTimeout(() => done(JSON.stringify({answer, status})), 500))
      .catch((e) => done(JSON.stringify({error: String(e)})));
"""

INSTALL = """
    const done = arguments[arguments.length - 1];
    const ipc = window.__SORVANE_IPC__;
    const seen = [];
    const id = ipc.channel((m) => seen.push(m));
    ipc.invoke('update_install', {onEvent: {__channel__: id}})
      .then((v) => done(JSON.stringify({seen, ok: v})), (e) => done(JSON.stringify({seen, error: String(e)})));
"""

INSTALL_START = """
    const done = arguments[arguments.length - 1];
    window.__SORVANE_IPC__.invoke('update_install', {onEvent: {__channel__: window.__SORVANE_IPC__.channel(() => {})}});
    done('started');
"""


class TelemetryAndUpdates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        root = cls.home.root
        env = cls.home.env
        subprocess.run(["/bin/sh", os.path.join(FIXTURES, "servers", "make_test_ca.sh"), root], check=True)
        cls.telemetry = StandIn()
        cls.release = Release(os.path.join(root, "server.pem"), os.path.join(root, "server.key"))
        cls.home.keyring((("soniox-api-key", "sx-own-key"),))
        env["SORVANE_TELEMETRY_URL"] = cls.telemetry.origin
        env["SORVANE_UPDATE_URL"] = cls.release.origin + "/latest.json"
        env["SORVANE_TEST_CA_FILE"] = os.path.join(root, "ca.pem")
        env["SORVANE_TEST_BUNDLE_KIND"] = "appimage"
        cls.appimage = os.path.join(root, "Sorvane.AppImage")
        with open(cls.appimage, "w") as f:
            f.write("the old program")
        env["APPIMAGE"] = cls.appimage
        os.makedirs(cls.home.config_dir, exist_ok=True)
        with open(os.path.join(cls.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "aiProvider": "anthropic", "anthropicModel": "claude-test",
                       "autoUpdateCheck": False, "language": "vi", "meetingSubtitles": True}, f)
        from test_quit import STOPS_AFTER_ITS_LAST_WORDS, listener_scenario
        listener_scenario(cls.home, STOPS_AFTER_ITS_LAST_WORDS)
        cls.driver = Driver(EXE, env=env).wait_ready()

    @classmethod
    def tearDownClass(cls):
        from test_quit import end_tool_runs
        cls.driver.quit()
        end_tool_runs(cls.home)
        cls.telemetry.stop()
        cls.release.stop()
        cls.home.cleanup()

    def sign(self, content, trusted="sorvane 99.0.0"):
        path = os.path.join(self.home.root, "package.bin")
        with open(path, "wb") as f:
            f.write(content)
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEY_DIR, "update.key"), "-m", path,
                        "-x", path + ".minisig", "-t", trusted], check=True, capture_output=True)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def offer(self, signature):
        manifest = {"version": "v99.0.0", "notes": "new", "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {"linux-x86_64-appimage": {"url": self.release.origin + "/Sorvane.AppImage",
                                                            "signature": signature}}}
        self.release.queue({"status": 200, "body": json.dumps(manifest)})

    def test_numbers_reports_and_updates(self):
        # A failed translation counts an error event.
        result = json.loads(self.driver.execute_async(TRANSLATE, {"text": "こんにちは", "direction": "ja_vi",
                                                                  "keigo": "polite"}))
        self.assertEqual(result["seen"][-1]["type"], "error")

        # The check finds the newer version and tells the page; its signature is for other content.
        # The new program notes what it holds open, then its arguments.
        package = (b"#!/bin/sh\nfor fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"$0.held\"\n"
                   b"printf '%s\\n' \"$@\" > \"$0.ran\"\n")
        self.offer(self.sign(package + b"# other\n"))
        checked = json.loads(self.driver.execute_async(STATUS_EVENT))
        self.assertEqual(checked["answer"]["available"]["version"], "99.0.0")
        self.assertEqual(checked["answer"]["available"]["date"], "2026-12-01 10:00:00.0 +00:00:00")
        self.assertEqual(checked["status"]["available"], checked["answer"]["available"])
        self.assertIsNone(checked["answer"]["error"])

        # The install takes that update: progress, "installing", then the refusal; the file stays.
        self.release.queue({"status": 200, "length": len(package),
                            "chunks": [{"b64": base64.b64encode(package[:10]).decode()},
                                       {"b64": base64.b64encode(package[10:]).decode(), "delay_ms": 50}]})
        refused = json.loads(self.driver.execute_async(INSTALL))
        self.assertIn("signature does not verify", refused["error"])
        self.assertEqual(refused["seen"][0], {"type": "progress", "downloaded": 10, "total": len(package)})
        self.assertEqual(refused["seen"][-1], {"type": "installing"})
        with open(self.appimage) as f:
            self.assertEqual(f.read(), "the old program")

        # A problem report, scrubbed, answered with its id.
        self.telemetry.queue({"status": 200, "body": json.dumps({"id": "rep-7"})})
        answer = self.driver.invoke("report_send", {"stage": "translate", "kind": "cli",
                                                    "message": "crashed in /home/ann/work for ann@example.com"})
        self.assertEqual(answer, {"ok": "rep-7"})
        report = self.telemetry.requests()[-1]
        self.assertEqual(report["path"], "/reports")
        body = json.loads(report["body"])
        self.assertEqual(body["message"], "crashed in /home/<user>/work for <email>")
        self.assertEqual(body["stage"], "translate")
        self.assertIn("update failed: the package's signature does not verify", body["log"])
        self.assertEqual(len(body["installId"]), 36)
        refused_stage = self.driver.invoke("report_send", {"stage": "nowhere", "kind": "k", "message": "m"})
        self.assertIn("unknown variant `nowhere`", refused_stage["err"])

        # Answers for the usage batches (the first pass, and one woken by an error).
        self.telemetry.queue({"status": 200, "body": "{}"}, {"status": 200, "body": "{}"})

        # The usage batches: the install event and both error events reach the service.
        def events():
            out = []
            for r in self.telemetry.requests():
                if r["path"] == "/events":
                    out += json.loads(r["body"])["events"]
            return [(e["type"], e.get("stage")) for e in out]
        self.assertTrue(wait_until(lambda: ("error", "update") in events(), timeout=60), events())
        self.assertEqual(events()[0], ("install", None))
        self.assertIn(("error", "translate"), events())

        # The right signature: the AppImage is replaced and the new program runs with the same arguments
        # and none of the old one's files, once the old one took the road out that Quit takes: its
        # meeting stopped in order, with what the listener said last, and the sign-in's tool ended.
        from test_quit import LAST_WORDS, hanging_sign_in, running, sign_in, start_meeting, stored_meetings
        start_meeting(self.driver)
        hanging_sign_in(self.home)
        signing_in = sign_in(self.home, self.driver)
        self.offer(self.sign(package))
        self.release.queue({"status": 200, "body": package.decode()})
        self.driver.execute_async(INSTALL_START)
        self.assertTrue(wait_until(lambda: os.path.exists(self.appimage + ".ran"), timeout=30))
        with open(self.appimage, "rb") as f:
            self.assertEqual(f.read(), package)
        self.assertTrue(wait_until(lambda: "--automation" in open(self.appimage + ".ran").read(), timeout=15))
        with open(self.appimage + ".held") as f:
            held = f.read().splitlines()
        # Nothing of the old program's past the standard streams: none of its files, nor a socket of its
        # connections (the bus, the network's).
        ours = ("Sorvane.log", "history.db", "settings.json")
        self.assertEqual([t for t in held if os.path.basename(t) in ours or t.startswith("socket:")], [], held)
        [(ended, sentences)] = stored_meetings(self.home)
        self.assertIsNotNone(ended, "the meeting was left open")
        self.assertEqual(sentences, [LAST_WORDS])
        self.assertFalse(running(signing_in["pid"]), "the sign-in's tool outlived the restart")


class Release(StandIn):
    """The stand-in server over https with the test CA's certificate."""

    def __init__(self, cert, key):
        server = os.path.join(FIXTURES, "servers", "ai_server.py")
        self.proc = subprocess.Popen(["/usr/bin/python3", server, "--cert", cert, "--key", key],
                                     stdout=subprocess.PIPE, text=True)
        self.origin = "https://localhost:%s" % self.proc.stdout.readline().split()[1]
        self.ca = os.path.join(os.path.dirname(cert), "ca.pem")

    def call(self, method, path, value=None):
        import ssl
        import urllib.request
        data = json.dumps(value).encode() if value is not None else None
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=10, context=ssl.create_default_context(cafile=self.ca)) as r:
            return json.loads(r.read())


if __name__ == "__main__":
    unittest.main()
