"""AI keys, choices, the route test, the cloud account and the Codex
installation through the real executable: keys in the test keyring, the fake
tools, the stand-in server for the cloud and the release, and a recording
xdg-open."""
import base64
import hashlib
import json
import os
import subprocess
import unittest

from harness import EXE, FIXTURES, Home, scaled
from test_http_api import StandIn
from webdriver import Driver

# Calls a command after the page listens to "ai:keys-changed"; gives the answer and whether the event came:
# at once when it came, else once the given milliseconds have passed after the answer.
WITH_KEYS_EVENT = """
    const done = arguments[arguments.length - 1];
    const [command, args, patience] = arguments;
    const ipc = window.__SORVANE_IPC__;
    let changed = 0;
    ipc.addListener('ai:keys-changed', () => { changed += 1; });
    ipc.invoke('plugin:event|listen', {event: 'ai:keys-changed'})
      .then(() => ipc.invoke(command, args))
      .then(v => ({ok: v === undefined ? null : v}), e => ({err: String(e)}))
      .then(r => {
        const end = Date.now() + patience;
        const look = () => (changed > 0 || Date.now() >= end ? done(JSON.stringify({r, changed})) : setTimeout(look, 10));
        look();
      });
"""

# account_install with its progress channel.
INSTALL = """
    const done = arguments[arguments.length - 1];
    const ipc = window.__SORVANE_IPC__;
    const seen = [];
    const id = ipc.channel((m) => seen.push(m));
    ipc.invoke('account_install', {account: arguments[0], onProgress: {__channel__: id}})
      .then(v => ({ok: v === undefined ? null : v}), e => ({err: String(e)}))
      .then(r => setTimeout(() => done(JSON.stringify({r, seen})), 200));
"""

FAKE_CODEX = """#!/bin/sh
case "$1" in
  --version) echo "codex-cli 7.7.7" ;;
  login) echo "Logged in using ChatGPT" ;;
esac
"""


class Accounts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = StandIn()
        cls.home = Home()
        env = cls.home.env
        cls.home.keyring()
        # The Codex tool is only what this test installs.
        os.remove(os.path.join(cls.home.tools, "bin", "codex"))
        cls.fakes = os.path.join(cls.home.root, "fake-programs")
        os.makedirs(cls.fakes)
        for name in ("xdg-open", "x-terminal-emulator"):
            os.symlink(os.path.join(FIXTURES, "shell", "bin", "record-argv"), os.path.join(cls.fakes, name))
        env["PATH"] = cls.fakes + ":" + env["PATH"]
        env["SORVANE_FAKE_DIR"] = cls.fakes
        env["SORVANE_CLOUD_URL"] = cls.server.origin
        env["SORVANE_TEST_CODEX_RELEASE_ORIGIN"] = cls.server.origin
        os.makedirs(cls.home.config_dir, exist_ok=True)
        with open(os.path.join(cls.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "language": "vi"}, f)
        cls.driver = Driver(EXE, env=env).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        cls.home.cleanup()

    def with_keys_event(self, command, args):
        return json.loads(self.driver.execute_async(WITH_KEYS_EVENT, command, args, scaled(1) * 1000))

    def test_a_key_is_stored_reported_and_deleted(self):
        stored = self.with_keys_event("ai_key_set", {"provider": "gemini", "key": "  g-key-1 \n"})
        self.assertEqual(stored, {"r": {"ok": None}, "changed": 1})
        status = self.driver.invoke("ai_keys_status")["ok"]
        self.assertEqual(list(status), ["codex", "cloud", "anthropic", "openai", "gemini", "openrouter"])
        self.assertTrue(status["gemini"])
        choices = self.driver.invoke("ai_choices")["ok"]
        gemini = [c for c in choices if c["provider"] == "gemini"]
        self.assertEqual(gemini, [{"provider": "gemini", "model": "gemini-3.6-flash", "label": "Gemini · gemini-3.6-flash",
                                   "available": True, "current": False}])
        self.assertEqual(choices[0]["label"], "Claude Sonnet")
        self.assertTrue(choices[0]["current"])

        refused = self.with_keys_event("ai_key_set", {"provider": "cloud", "key": "x"})
        self.assertEqual(refused, {"r": {"err": "unknown provider"}, "changed": 0})
        deleted = self.with_keys_event("ai_key_set", {"provider": "gemini", "key": "   "})
        self.assertEqual(deleted["changed"], 1)
        self.assertFalse(self.driver.invoke("ai_keys_status")["ok"]["gemini"])
        self.assertEqual(self.driver.invoke("ai_models", {"provider": "gemini"}), {"err": "Chưa nhập API key"})

    def test_route_test_over_the_fake_claude_and_without_a_key(self):
        answered = self.driver.invoke("ai_test", {"provider": "claude", "model": None})["ok"]
        self.assertTrue(answered["ok"], answered)
        self.assertEqual(answered["translation"], "確認しました。ありがとうございます。")
        self.assertEqual(list(answered), ["ok", "model", "firstTokenMs", "totalMs", "translation", "error", "errorKind"])
        missing = self.driver.invoke("ai_test", {"provider": "openai"})["ok"]
        self.assertFalse(missing["ok"])
        self.assertEqual(missing["errorKind"], "missing_key")

    def test_tool_status_and_bad_account_forms(self):
        status = self.driver.invoke("account_status", {"account": {"claude": None}})["ok"]
        self.assertEqual(status, {"installed": True, "version": "2.1.0 (Claude Code)", "loggedIn": True})
        for bad in ("Claude", {"claude": 1}, {}, 3):
            answer = self.driver.invoke("account_status", {"account": bad})
            self.assertIn("invalid args", answer.get("err", ""), bad)
        self.assertEqual(self.driver.invoke("account_login_open"), {"err": "no sign-in page yet"})
        self.assertEqual(self.driver.invoke("account_login_code", {"code": "a\nb"}), {"err": "invalid code"})

    def test_cloud_sign_in_then_profile(self):
        self.server.queue({"status": 200, "body": json.dumps({"id": "L", "secret": "S",
                                                             "url": self.server.origin + "/login?s=1"})},
                          {"status": 200, "body": json.dumps({"status": "pending"})},
                          {"status": 200, "body": json.dumps({"status": "done", "token": "cloud-tok"})})
        signed_in = self.with_keys_event("cloud_login", {"via": "google"})
        self.assertEqual(signed_in, {"r": {"ok": None}, "changed": 1})
        with open(os.path.join(self.fakes, "xdg-open.args"), encoding="utf-8") as f:
            self.assertEqual(f.read(), self.server.origin + "/auth/google?s=1\0")
        self.assertTrue(self.driver.invoke("ai_keys_status")["ok"]["cloud"])
        self.server.queue({"status": 200, "body": json.dumps({"email": "a@example.com"})})
        self.assertEqual(self.driver.invoke("cloud_me"), {"ok": {"email": "a@example.com"}})
        me = [r for r in self.server.requests() if r["path"] == "/v1/me"][-1]
        self.assertIn(["Authorization", "Bearer cloud-tok"], me["headers"])
        signed_out = self.with_keys_event("cloud_logout", {})
        self.assertEqual(signed_out, {"r": {"ok": None}, "changed": 1})
        self.assertEqual(self.driver.invoke("cloud_me"), {"ok": None})

    def test_codex_installs_from_the_release(self):
        packed = subprocess.run(["zstd", "-q", "-c"], input=FAKE_CODEX.encode(), capture_output=True,
                                check=True).stdout
        asset = "codex-x86_64-unknown-linux-musl.zst"
        url = self.server.origin + "/openai/codex/releases/download/rust-v7/" + asset
        index = {"assets": [{"name": asset, "browser_download_url": url, "size": len(packed),
                             "digest": "sha256:" + hashlib.sha256(packed).hexdigest()}]}
        self.server.queue({"status": 200, "body": json.dumps(index)},
                          {"status": 200, "body_b64": base64.b64encode(packed).decode()})
        installed = json.loads(self.driver.execute_async(INSTALL, "codex"))
        self.assertEqual(installed["r"], {"ok": None})
        self.assertEqual(installed["seen"][0], {"percent": None})
        self.assertEqual(installed["seen"][-1], {"percent": 100})
        target = os.path.join(self.home.env["XDG_DATA_HOME"], "Sorvane", "tools", "codex")
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o755)
        status = self.driver.invoke("account_status", {"account": "codex"})["ok"]
        self.assertEqual(status, {"installed": True, "version": "codex-cli 7.7.7", "loggedIn": True})


if __name__ == "__main__":
    unittest.main()
