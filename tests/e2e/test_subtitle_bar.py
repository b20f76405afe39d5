"""The subtitle bar process, driven by a harness that plays the main process on its standard streams."""
import json
import queue
import subprocess
import threading
import unittest

from harness import EXE, Home, wait_until
from x11 import Geometries, wait_mapped


class SubtitleBar(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        env = dict(self.home.env)
        env["GDK_BACKEND"] = "x11"
        env.pop("WAYLAND_DISPLAY", None)
        self.bar = subprocess.Popen([EXE, "--subtitles-bar"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        self.said = []
        self.errors = []

        def read_out():
            for raw in self.bar.stdout:
                self.said.append(raw)
                self.lines.put(raw)

        def read_err():
            for raw in self.bar.stderr:
                self.errors.append(raw.decode("utf-8", "replace"))

        self.readers = [threading.Thread(target=read_out, daemon=True), threading.Thread(target=read_err, daemon=True)]
        for t in self.readers:
            t.start()

    def tearDown(self):
        if self.bar.poll() is None:
            self.bar.kill()
            self.bar.wait()
        self.home.cleanup()

    def send(self, raw):
        self.bar.stdin.write(raw)
        self.bar.stdin.flush()

    def app_said(self):
        return [e for e in self.errors if e.startswith("subtitle bar: the app said")]

    def test_relays_the_page_answers_window_commands_itself_and_ends_with_its_input(self):
        watch = Geometries()
        self.addCleanup(watch.close)
        # Shown as soon as the bar starts, while its page still loads.
        self.send(b'{"type":"show"}\n')
        self.assertTrue(wait_mapped("Sorvane"), "the subtitles window is shown")

        # The page's first calls (settings, meeting state) are relayed as invokes numbered from 1.
        invokes = [self.lines.get(timeout=30)]
        while True:
            try:
                invokes.append(self.lines.get(timeout=2))
            except queue.Empty:
                break
        self.assertTrue(invokes[0].startswith(b'{"type":"invoke","id":1,"cmd":"'), invokes[0])
        messages = [json.loads(raw) for raw in invokes]
        self.assertEqual([m["id"] for m in messages], list(range(1, len(messages) + 1)))
        self.assertIn("meeting_state", [m["cmd"] for m in messages])

        bad = [b"not json\n", b'{"type":"hide"}\n', b'{"type":"reply","id":1}\n',
               b'{"type":"reply","id":1,"ok":true,"value":null,"id":1}\n', b'{"type":"event"} trailing\n',
               b"\xff\xfe\n"]
        for raw in bad:
            self.send(raw)
        # Nobody waits for 99; the calls are answered last first (CR LF accepted); a second answer is dropped.
        self.send(b'{"type":"reply","id":99,"ok":false,"value":"nobody"}\n')
        state = {"running": False, "paused": False, "status": "idle", "meetingId": None}
        for m in reversed(messages):
            value = state if m["cmd"] == "meeting_state" else {}
            self.send((json.dumps({"value": value, "ok": True, "id": m["id"], "type": "reply"}) + "\r\n").encode())
        self.send(b'{"type":"reply","id":1,"ok":true,"value":null}\n')
        self.send(b'{"type":"event","name":"meeting","payload":{"type":"partial","text":"xin chao"}}\n')
        self.assertTrue(wait_until(lambda: len(self.app_said()) >= len(bad), timeout=15), self.errors)
        self.assertEqual(len(self.app_said()), len(bad), self.errors)
        self.assertIn('"not json"', self.app_said()[0])
        self.assertIsNone(self.bar.poll(), "bad lines never end the bar")
        # The strip came up at the size its page asked for, centred near the screen's bottom, and kept it.
        self.assertEqual(watch.strip_shown(), [(0, 96, 149)])

        # Its input ends: it exits with code 0.
        self.bar.stdin.close()
        self.assertEqual(self.bar.wait(timeout=20), 0)
        for t in self.readers:
            t.join(timeout=5)
        # The window commands (size, fit, interactive) were answered in the bar: only relayed commands came out.
        for raw in self.said:
            message = json.loads(raw)
            self.assertEqual(message["type"], "invoke")
            self.assertFalse(message["cmd"].startswith("subtitles_"), raw)


if __name__ == "__main__":
    unittest.main()
