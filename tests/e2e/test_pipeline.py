"""A translation and the history through the real executable: the translate
channel, filing in history.db, and the glossary, reading and data commands."""
import json
import os
import sqlite3
import subprocess
import unittest

from harness import EXE, FIXTURES, Home, end_process, wait_until
from webdriver import Driver

CHUNKS = ["<translation>Xin ch", "ào anh Tanaka</translation>",
          "<back_translation>田中さん、こんにちは</back_translation>", "<notes>Lịch sự</notes>"]


def text_delta(text):
    return {"json": {"type": "stream_event",
                     "event": {"type": "content_block_delta", "delta": {"type": "text_delta", "text": text}}}}


ANSWER = [step for chunk in CHUNKS for step in ({"delay_ms": 30}, text_delta(chunk))]
ANSWER.append({"json": {"type": "result", "subtype": "success", "is_error": False, "result": "".join(CHUNKS),
                        "usage": {"input_tokens": 12, "output_tokens": 7}}})
# The fake tools: the Claude tool answers every model with the answer above
# (the "slow" model stops after its first piece); Codex echoes the request.
# "endless" never stops writing text.
SCENARIOS = {"claude": {"*": {"steps": ANSWER},
                        "slow": {"steps": [text_delta("<translation>Xin"), {"delay_ms": 60000}]},
                        "endless": {"steps": [text_delta("<translation>"),
                                              {"endless_text": "Xin chào các anh chị, hôm nay chúng ta họp. "}]}}}

TRANSLATE = """
    const done = arguments[arguments.length - 1];
    const ipc = window.__SORVANE_IPC__;
    const seen = [];
    let changed = false;
    ipc.addListener('history:changed', () => { changed = true; });
    ipc.invoke('plugin:event|listen', {event: 'history:changed'}).then(() => {
      const id = ipc.channel((m) => {
        seen.push(m);
        // The saved event, when there is one, follows done at once.
        if (m.type === 'error' || m.type === 'done') setTimeout(() => done(JSON.stringify({seen, changed})), 1000);
      });
      return ipc.invoke('next_request_id', {}).then((rid) => ipc.invoke('translate', {
        requestId: rid, onEvent: {__channel__: id}, request: arguments[0]}));
    }).catch((e) => done(JSON.stringify({error: String(e)})));
"""


CANCEL = """
    const done = arguments[arguments.length - 1];
    const ipc = window.__SORVANE_IPC__;
    const seen = [];
    ipc.invoke('next_request_id', {}).then((rid) => {
      const id = ipc.channel((m) => {
        seen.push(m);
        if (m.type === 'delta') ipc.invoke('cancel_translation', {requestId: rid});
        if (m.type === 'error' || m.type === 'done') done(JSON.stringify({seen}));
      });
      return ipc.invoke('translate', {requestId: rid, onEvent: {__channel__: id}, request: arguments[0]});
    }).catch((e) => done(JSON.stringify({error: String(e)})));
"""


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Translation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.home.tool_scenarios(SCENARIOS)
        cls.db = os.path.join(cls.home.data_dir, "history.db")
        cls.driver = Driver(EXE, env=cls.home.env).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.home.cleanup()

    def place_conversation(self):
        """Places a conversation in the history as the popup would (the app keeps running)."""
        with sqlite3.connect(self.db, timeout=10) as con:
            return con.execute("INSERT INTO conversations (app, org, workspace, name, last_active) "
                               "VALUES ('slack', '', 'acme', ?, 0)", (self.id(),)).lastrowid

    def test_streams_files_and_announces(self):
        conversation = self.place_conversation()
        request = {"text": "田中さん、こんにちは", "direction": "ja_vi", "keigo": "polite",
                   "conversationId": conversation}
        result = json.loads(self.driver.execute_async(TRANSLATE, request))
        self.assertNotIn("error", result)
        types = [m["type"] for m in result["seen"]]
        self.assertEqual(types[0], "started")
        self.assertTrue(result["seen"][0]["warm"], "the waiting spare answered")
        self.assertIn("delta", types)
        self.assertEqual(types[-2:], ["done", "saved"])
        done = result["seen"][-2]
        self.assertEqual(done["sections"]["translation"], "Xin chào anh Tanaka")
        self.assertEqual(done["timing"]["promptVersion"], 18)
        saved = result["seen"][-1]
        self.assertEqual(list(saved), ["type", "message_id", "thread_id"])
        self.assertTrue(result["changed"], "history:changed reaches the page")
        with sqlite3.connect(self.db) as con:
            row = con.execute("SELECT m.source, m.result, m.back, m.prompt_version, t.conversation_id "
                              "FROM messages m JOIN threads t ON t.id = m.thread_id WHERE m.id = ?",
                              (saved["message_id"],)).fetchone()
        self.assertEqual(row, ("田中さん、こんにちは", "Xin chào anh Tanaka", "田中さん、こんにちは", 18, conversation))

    def test_a_codex_route_answers(self):
        self.driver.invoke("settings_set", {"value": {"aiProvider": "codex", "codexModel": "gpt-test"}})
        try:
            result = json.loads(self.driver.execute_async(TRANSLATE, {
                "text": "ありがとう", "direction": "ja_vi", "keigo": "polite"}))
        finally:
            self.driver.invoke("settings_set", {"value": {}})
        done = result["seen"][-1]
        self.assertEqual(done["type"], "done", result)
        self.assertEqual(done["timing"]["provider"], "codex")
        self.assertEqual(done["sections"]["translation"], "ありがとう")
        codex = [r for r in self.home.tool_runs() if r["tool"] == "codex"]
        self.assertEqual(codex[-1]["argv"][:2], ["exec", "--json"])
        self.assertEqual(codex[-1]["argv"][11], "gpt-test")
        self.assertEqual(codex[-1]["cwd"], os.path.join(self.home.data_dir, "codex-workdir"))

    def test_an_answer_that_never_ends_is_stopped(self):
        result = json.loads(self.driver.execute_async(TRANSLATE, {
            "text": "こんにちは", "direction": "ja_vi", "keigo": "polite",
            "ai": {"provider": "claude", "model": "endless"}}))
        self.assertNotIn("error", result)
        seen = result["seen"]
        self.assertEqual(seen[-1]["type"], "error", seen[-1])
        self.assertEqual((seen[-1]["kind"], seen[-1]["message"]),
                         ("cli", "The answer grew past 256 KiB and was stopped"))
        # The page got the text up to the bound, in far fewer deltas than the tool wrote pieces (about 4,000).
        deltas = [m for m in seen if m["type"] == "delta"]
        self.assertLess(len(deltas), 400)
        self.assertGreater(len(deltas[-1]["sections"]["translation"].encode()), 250_000)
        endless = [r for r in self.home.tool_runs() if "endless" in r["argv"]]
        self.assertEqual(len(endless), 1)
        self.assertTrue(wait_until(lambda: not alive(endless[0]["pid"]), timeout=5), "the tool's process is gone")

    def test_cancel_ends_the_tool(self):
        result = json.loads(self.driver.execute_async(CANCEL, {
            "text": "こんにちは", "direction": "ja_vi", "keigo": "polite",
            "ai": {"provider": "claude", "model": "slow"}}))
        self.assertEqual([m["type"] for m in result["seen"]], ["started", "delta", "error"], result)
        self.assertEqual(result["seen"][-1]["kind"], "cancelled")
        slow = [r for r in self.home.tool_runs() if "slow" in r["argv"]]
        self.assertEqual(len(slow), 1)
        self.assertTrue(wait_until(lambda: not alive(slow[0]["pid"]), timeout=15), "the tool's process is gone")

    def test_without_a_conversation_nothing_is_filed(self):
        result = json.loads(self.driver.execute_async(TRANSLATE, {"text": "こんにちは", "direction": "ja_vi",
                                                                  "keigo": "polite"}))
        types = [m["type"] for m in result.get("seen", [])]
        self.assertEqual(types[-1], "done", result)

    def test_glossary_reading_and_wipe(self):
        d = self.driver
        added = d.invoke("glossary_add", {"ja": "見積もり", "vi": "báo giá", "note": "", "kind": "term"})
        self.assertIsInstance(added["ok"], int)
        terms = d.invoke("glossary_list")["ok"]
        self.assertEqual([(t["ja"], t["vi"]) for t in terms], [("見積もり", "báo giá")])
        self.assertIn("err", d.invoke("glossary_add", {"ja": "x", "vi": "y", "note": "", "kind": "thing"}))
        reading = d.invoke("japanese_reading", {"text": "私は学生です"})["ok"]
        self.assertIn("がくせい", json.dumps(reading, ensure_ascii=False))
        self.assertIn("ok", d.invoke("writing_stats", {"days": 30}))
        self.assertEqual(d.invoke("data_wipe"), {"ok": None})
        self.assertEqual(d.invoke("glossary_list"), {"ok": []})


# Many popups ask for the AI choices at once, then a translation starts; the
# answer is {"choices": [times in ms], "started": ms or null}.
CHOICES_THEN_TRANSLATE = """
    const done = arguments[arguments.length - 1];
    const ipc = window.__SORVANE_IPC__;
    const t0 = performance.now();
    const asked = Array.from({length: 24}, () => ipc.invoke('ai_choices', {}).then(() => performance.now() - t0));
    let started = null;
    const id = ipc.channel((m) => {
      if (m.type === 'started' && started === null) started = performance.now() - t0;
    });
    ipc.invoke('next_request_id', {}).then((rid) => ipc.invoke('translate', {
      requestId: rid, onEvent: {__channel__: id}, request: arguments[0]}));
    // Waits for every answer, or gives up after 15 s (the store's own time-out is 25 s).
    const give_up = new Promise((resolve) => setTimeout(() => resolve('late'), 15000));
    Promise.race([Promise.all(asked), give_up]).then((times) => {
      const wait_start = () => started !== null || performance.now() - t0 > 15000
          ? done(JSON.stringify({choices: times, started}))
          : setTimeout(wait_start, 50);
      wait_start();
    });
"""


class KeyringThatNeverAnswers(unittest.TestCase):
    def test_popups_answer_and_translations_start(self):
        home = Home()
        home.tool_scenarios(SCENARIOS)
        calls = os.path.join(home.root, "keyring-calls")
        store = subprocess.Popen([os.path.join(FIXTURES, "keyring", "silent-secret-service"), calls], env=home.env)
        driver = None
        try:
            self.assertTrue(wait_until(lambda: os.path.exists(calls), timeout=30), "the silent store did not start")
            driver = Driver(EXE, env=home.env).wait_ready()
            result = json.loads(driver.execute_async(CHOICES_THEN_TRANSLATE, {
                "text": "こんにちは", "direction": "ja_vi", "keigo": "polite"}))
            self.assertIsInstance(result["choices"], list, "every popup's choices were answered")
            self.assertIsNotNone(result["started"], "the translation started")
            with open(calls, encoding="utf-8") as f:
                self.assertGreater(len(f.read().split()), 1, "the program did ask the store")
        finally:
            if driver:
                driver.quit()
            end_process(store)
            home.cleanup()


class Pages(unittest.TestCase):
    def test_main_window_shows_the_settings_of_the_native_side(self):
        home = Home()
        os.makedirs(home.config_dir)
        with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"theme": "dark", "onboarded": True, "language": "ja"}, f)
        driver = Driver(EXE, env=home.env)
        try:
            driver.wait_for("return document.documentElement.dataset.theme === 'dark'")
            driver.wait_for("return document.documentElement.lang === 'ja'")
            # A change saved by the main window reaches the other windows through "settings:changed".
            driver.invoke("settings_set", {"value": {"theme": "light", "onboarded": True, "language": "ja"}})
            # The hidden windows' pages load one after another once the main window shows.
            handles = driver.handles_by_label()
            self.assertIn("popup", handles)
            driver.switch_to(handles["popup"])
            driver.wait_for("return document.documentElement.dataset.theme === 'light'")
        finally:
            driver.quit()
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
