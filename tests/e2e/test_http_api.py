"""Translations over the HTTP APIs through the real executable, answered by the
stand-in AI server on 127.0.0.1 (vendor origins through the test-build
override, the cloud through SORVANE_CLOUD_URL), with keys in the test keyring."""
import json
import os
import random
import string
import subprocess
import unittest
import urllib.request

from harness import EXE, Home, app_log, expect, wait_until
from test_pipeline import TRANSLATE
from webdriver import Driver

SERVER = os.path.join(os.environ.get("SORVANE_FIXTURES", os.path.join(os.path.dirname(__file__), "../fixtures")),
                      "servers", "ai_server.py")


def anthropic_text(text):
    return {"type": "content_block_delta", "delta": {"type": "text_delta", "text": text}}


class StandIn:
    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", SERVER], stdout=subprocess.PIPE, text=True)
        self.origin = "http://127.0.0.1:%s" % self.proc.stdout.readline().split()[1]

    def call(self, method, path, value=None):
        data = json.dumps(value).encode() if value is not None else None
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())

    def queue(self, *answers):
        self.call("POST", "/__queue", list(answers))

    def requests(self):
        return self.call("GET", "/__requests")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class HttpRoutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = StandIn()
        cls.home = Home()
        env = cls.home.env
        cls.home.keyring((("anthropic-api-key", "sk-ant-test"), ("cloud-api-key", "cloud-token")))
        env["SORVANE_TEST_API_ORIGINS"] = "anthropic=" + cls.server.origin
        env["SORVANE_CLOUD_URL"] = cls.server.origin
        os.makedirs(cls.home.config_dir, exist_ok=True)
        with open(os.path.join(cls.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "aiProvider": "anthropic", "anthropicModel": "claude-test"}, f)
        cls.driver = Driver(EXE, env=env).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        cls.home.cleanup()

    def translate(self, text):
        request = {"text": text, "direction": "ja_vi", "keigo": "polite"}
        return json.loads(self.driver.execute_async(TRANSLATE, request))

    def use(self, provider):
        self.driver.invoke("settings_set", {"value": {"onboarded": True, "aiProvider": provider,
                                                      "anthropicModel": "claude-test"}})

    def test_anthropic_streams_an_answer(self):
        self.use("anthropic")
        before = len(self.server.requests())
        self.server.queue({"status": 200, "events": [
            {"type": "message_start", "message": {"usage": {"input_tokens": 12}}},
            anthropic_text("<translation>Xin ch"), anthropic_text("ào</translation>"),
            {"type": "message_delta", "usage": {"output_tokens": 4}}, {"type": "message_stop"}]})
        result = self.translate("こんにちは")
        types = [m["type"] for m in result["seen"]]
        self.assertEqual(types[0], "started")
        self.assertIn("delta", types)
        self.assertEqual(types[-1], "done", result)
        done = result["seen"][-1]
        self.assertEqual(done["sections"]["translation"], "Xin chào")
        self.assertEqual(done["timing"]["provider"], "anthropic")
        self.assertEqual(done["timing"]["model"], "claude-test")
        requests = self.server.requests()
        self.assertEqual(len(requests), before + 1, requests[before:])
        sent = requests[before]
        self.assertEqual(sent["path"], "/v1/messages")
        self.assertIn(["x-api-key", "sk-ant-test"], sent["headers"])
        self.assertEqual(json.loads(sent["body"])["model"], "claude-test")

    def test_cloud_answers_and_refuses_long_texts(self):
        self.use("cloud")
        before = len(self.server.requests())
        self.server.queue({"status": 200, "events": [anthropic_text("<translation>Chào</translation>"),
                                                     {"type": "message_stop"}]})
        result = self.translate("こんにちは")
        self.assertEqual(result["seen"][-1]["type"], "done", result)
        self.assertEqual(result["seen"][-1]["timing"]["provider"], "cloud")
        sent = self.server.requests()[before]
        self.assertIn(["Authorization", "Bearer cloud-token"], sent["headers"])

        result = self.translate("あ" * 2001)
        last = result["seen"][-1]
        self.assertEqual((last["type"], last["kind"], last["provider"]), ("error", "too_long", "cloud"))
        self.assertEqual(len(self.server.requests()), before + 1, "nothing was sent for the long text")

    def test_a_key_echoed_by_the_server_stays_out_of_the_log(self):
        self.use("anthropic")
        self.server.queue({"status": 401, "body": json.dumps(
            {"type": "error", "error": {"type": "authentication_error",
                                        "message": "invalid x-api-key: sk-ant-test"}})})
        result = self.translate("こんにちは")
        self.assertEqual(result["seen"][-1]["type"], "error", result)
        self.assertTrue(wait_until(lambda: "invalid x-api-key" in app_log(self.home)), app_log(self.home))
        log = app_log(self.home)
        self.assertIn("invalid x-api-key: <secret>", log)
        self.assertNotIn("sk-ant-test", log)


class EchoedKeys(unittest.TestCase):
    """A vendor that echoes a long key in its refusal, whole or cut short: no
    part of the key reaches the log file or standard output."""

    def test_no_twelve_characters_of_the_key_are_written(self):
        server = StandIn()
        home = Home()
        home.keyring()
        home.env["SORVANE_TEST_API_ORIGINS"] = "openai=" + server.origin
        os.makedirs(home.config_dir, exist_ok=True)
        with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "aiProvider": "openai", "openaiModel": "gpt-test"}, f)
        rng = random.Random(410)
        key = "sk-proj-" + "".join(rng.choice(string.ascii_letters + string.digits + "-_") for _ in range(402))
        stdout_path = os.path.join(home.root, "stdout.txt")
        output = open(stdout_path, "w", encoding="utf-8")
        driver = Driver(EXE, env=home.env, output=output).wait_ready()
        try:
            self.assertEqual(driver.invoke("ai_key_set", {"provider": "openai", "key": key}), {"ok": None})
            refusals = [
                {"status": 401, "headers": {"Content-Type": "text/plain"}, "body": "Invalid key " + key},
                {"status": 401, "body": json.dumps({"error": {"message": "Invalid key " + key[:300]}})},
            ]
            for refusal in refusals:
                server.queue(refusal)
                result = json.loads(driver.execute_async(TRANSLATE, {"text": "こんにちは", "direction": "ja_vi",
                                                                     "keigo": "polite"}))
                self.assertEqual(result["seen"][-1]["kind"], "bad_key", result)
                self.assertEqual(result["seen"][-1]["message"], "Invalid key <secret>")
            server.queue(refusals[1])
            self.assertEqual(driver.invoke("ai_models", {"provider": "openai"}), {"err": "Invalid key <secret>"})
            # The translations' refusals are logged, each with the key hidden.
            expect(lambda: app_log(home).count("Invalid key <secret>") >= 2, "the refusals in the log")
        finally:
            driver.quit()
            output.close()
            server.stop()
        try:
            with open(stdout_path, encoding="utf-8", errors="replace") as f:
                written = {"the log file": app_log(home), "standard output": f.read()}
            self.assertIn("Invalid key <secret>", written["standard output"])
            for where, text in written.items():
                leaked = [i for i in range(len(key) - 11) if key[i:i + 12] in text]
                self.assertEqual(leaked, [], "%s holds characters of the key from %s on" % (where, leaked[:1]))
        finally:
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
