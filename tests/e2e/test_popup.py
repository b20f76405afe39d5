"""The popup through the real executable on a desktop with a window manager:
a hotkey captures the selection of a fake chat application, the popup opens
with its payload, its page streams the fake Claude tool's answer, files it
and copies it with Enter, and apply pastes the answer back."""
import json
import os
import re
import sqlite3
import subprocess
import threading
import time
import unittest

import desktop
from harness import EXE, IDENTIFIER, Home, bus_name_owned, scaled, wait_until
from webdriver import Driver

KEYS = ["id", "direction", "text", "origin", "inMessageBox", "app", "conversation", "workspace", "error",
        "conversationId", "threadId", "keigo", "target", "readingOnly", "canPaste"]

# Records the events of the popup window as JSON text (keeps the key order).
RECORD = """
const done = arguments[arguments.length - 1];
const ipc = window.__SORVANE_IPC__;
window.__events = [];
const names = ["popup:open", "popup:reading"];
for (const name of names) ipc.addListener(name, (p) => window.__events.push(JSON.stringify({event: name, payload: p})));
Promise.all(names.map((event) => ipc.invoke("plugin:event|listen", {event, target: ipc.label}))).then(() => done(1));
"""


class PopupSession:
    """The app under WebDriver with a fresh HOME, switched to its popup window."""

    def __init__(self, settings=None, env=None, scenarios=None, args=(), gtk_settings=None, hotkey_at_start=False):
        self.home = Home()
        if gtk_settings:  # GTK's own settings (settings.ini), which WebKit follows too
            folder = os.path.join(self.home.env["XDG_CONFIG_HOME"], "gtk-3.0")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "settings.ini"), "w", encoding="utf-8") as f:
                f.write("[Settings]\n" + "".join(f"{k}={v}\n" for k, v in gtk_settings.items()))
        if scenarios:
            self.home.tool_scenarios(scenarios)
        os.makedirs(self.home.config_dir)
        with open(os.path.join(self.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, **(settings or {})}, f)
        for key, value in (env or {}).items():  # None takes the variable away
            if value is None:
                self.home.env.pop(key, None)
            else:
                self.home.env[key] = value
        if hotkey_at_start:  # fired at the instance as soon as it can take it
            def fire():
                if wait_until(lambda: bus_name_owned(IDENTIFIER + ".SingleInstance", self.home.env), 60, 0.01):
                    subprocess.run([EXE, "--hotkey=auto"], env=self.home.env, timeout=60)
            threading.Thread(target=fire, daemon=True).start()
        self.driver = Driver(EXE, args, env=self.home.env).wait_ready()
        self.main = None
        for handle in self.driver.window_handles():
            self.driver.switch_to(handle)
            self.driver.wait_ready()
            label = self.driver.execute("return window.__SORVANE_IPC__.label")
            if label == "main":
                self.main = handle
            if label == "popup":
                self.popup = handle
        self.driver.switch_to(self.popup)
        self.driver.execute_async(RECORD)

    def hotkey_async(self, action="auto"):
        """Starts a hotkey launch and returns at once (the process forwards it and ends)."""
        return subprocess.Popen([EXE, f"--hotkey={action}"], env=self.home.env)

    def hotkey(self, action="auto"):
        done = subprocess.run([EXE, f"--hotkey={action}"], env=self.home.env, timeout=20)
        assert done.returncode == 0

    def events(self):
        return [json.loads(e, object_pairs_hook=lambda pairs: pairs) for e in self.driver.execute("return window.__events")]

    def payloads(self):
        out = []
        for pairs in self.events():
            entry = dict(pairs)
            if entry["event"] == "popup:open":
                out.append(entry["payload"])  # a list of pairs: the order as sent
        return out

    def wait_payload(self, count=1, timeout=15):
        wait_until(lambda: len(self.payloads()) >= count, timeout=timeout)
        payloads = self.payloads()
        return payloads[count - 1] if len(payloads) >= count else None

    def page_text(self):
        return self.driver.execute("return document.querySelector('[data-popup]')?.textContent ?? ''")

    def wait_page(self, script, timeout=20):
        """Waits until `script` (an expression) is truthy in the popup page; returns its value."""
        try:
            return self.driver.wait_for(f"return {script}", timeout=timeout)
        except TimeoutError:
            raise AssertionError(f"{script}\npage: {self.page_text()}\nlog:\n{self.log()}") from None

    def press(self, *keys):
        """Presses a key or a chord (all down, then up in reverse) through WebKit's automation."""
        actions = [{"type": "keyDown", "value": k} for k in keys] + \
            [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self.driver.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def log(self):
        path = os.path.join(self.home.data_dir, "logs", "Sorvane.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8") as f:
            return f.read()

    def close(self):
        self.driver.quit()
        self.home.cleanup()


class HotkeyToPopup(unittest.TestCase):
    def test_selection_goes_to_the_popup_and_the_answer_back(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            user_clipboard = desktop.own_clipboard("the user's own clipboard")
            session = PopupSession()
            try:
                chat.select_all()
                desktop.xdotool("mousemove", 900, 700)
                session.hotkey("auto")
                pairs = session.wait_payload()
                self.assertIsNotNone(pairs, session.log())
                self.assertEqual([k for k, _ in pairs], KEYS)
                payload = dict(pairs)
                self.assertEqual(payload["text"], "明日の会議は10時からです")
                self.assertIsNone(payload["error"])
                self.assertEqual(payload["direction"], "ja_vi")
                self.assertEqual((payload["app"], payload["conversation"], payload["workspace"]),
                                 ("slack", "general", "Acme"))
                self.assertIsInstance(payload["conversationId"], int)
                self.assertTrue(payload["canPaste"])
                self.assertIsNone(payload["inMessageBox"])
                shown = re.compile(r"popup shown at \([\d.]+, [\d.]+\) size [\d.]+x[\d.]+ anchor Below")
                self.assertTrue(wait_until(lambda: shown.search(session.log()), 10), session.log())
                self.assertIn("Auto in slack (Slack)", session.log())
                self.assertTrue(wait_until(lambda: desktop.clipboard_text() == "the user's own clipboard", 15),
                                "the user's clipboard is back after the capture")

            finally:
                session.close()
                user_clipboard.terminate()
                chat.close()

    def test_apply_pastes_the_answer_back(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            user_clipboard = desktop.own_clipboard("the user's own clipboard")
            session = PopupSession()
            try:
                chat.select_all()
                desktop.xdotool("mousemove", 900, 700)
                session.hotkey("auto")
                self.assertIsNotNone(session.wait_payload(), session.log())
                # Apply pastes over the selection and then restores the clipboard.
                self.assertEqual(session.driver.invoke("popup_apply", {"text": "ANSWER"}), {"ok": None})
                self.assertEqual(chat.wait_buffer("ANSWER"), "ANSWER")
                self.assertTrue(wait_until(lambda: desktop.clipboard_text() == "the user's own clipboard", 15))

                # Keep leaves the answer on the clipboard.
                chat.select_all()
                chat.wait_buffer("ANSWER", 1)
                self.assertEqual(session.driver.invoke("popup_apply", {"text": "KEPT", "keep": True}), {"ok": None})
                self.assertEqual(chat.wait_buffer("KEPT"), "KEPT")
                time.sleep(0.5)
                self.assertEqual(desktop.clipboard_text(), "KEPT")
            finally:
                session.close()
                user_clipboard.terminate()
                chat.close()

    def test_nothing_selected_gives_no_selection(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="")
            session = PopupSession()
            try:
                chat.activate()
                session.hotkey("review")
                pairs = session.wait_payload(timeout=20)
                self.assertIsNotNone(pairs, session.log())
                payload = dict(pairs)
                self.assertEqual(payload["error"], "no_selection")
                self.assertEqual(payload["text"], "")
                self.assertIsNone(payload["conversationId"])
                self.assertTrue(wait_until(lambda: "nothing copied, trying Ctrl+C again" in session.log(), 10))
            finally:
                session.close()
                chat.close()

    def test_own_window_and_blocked_apps_open_nothing(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="hello there")
            session = PopupSession(settings={"blockedApps": [" SLACK "]})
            try:
                chat.select_all()
                session.hotkey("auto")
                self.assertTrue(wait_until(lambda: "slack is blocked in the settings" in session.log(), 10))
                # Our own main window in front: nothing happens, quietly.
                main = desktop.find_window("Sorvane")
                desktop.xdotool("windowactivate", "--sync", main)
                session.hotkey("auto")
                self.assertTrue(wait_until(lambda: "Auto in sorvane" in session.log(), 10), session.log())
                time.sleep(1)
                self.assertEqual(session.payloads(), [])
                self.assertNotIn("captured", session.log())
            finally:
                session.close()
                chat.close()

    def test_geometry_is_learnt_only_when_announced(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="Thanks for the update")
            session = PopupSession()
            try:
                chat.select_all()
                session.hotkey("auto")
                self.assertIsNotNone(session.wait_payload(), session.log())
                # The main window and the popup share the title; moving both is harmless.
                popups = [w for w in desktop.client_windows() if desktop.window_title(w) == "Sorvane"]
                self.assertTrue(popups)
                time.sleep(0.7)  # past the grace of the show
                for w in popups:
                    desktop.xdotool("windowmove", w, 50, 60)
                time.sleep(0.5)
                geometry = session.driver.invoke("popup_geometry")
                self.assertEqual(geometry, {"ok": {"customized": False, "userHeight": False}})
                session.driver.invoke("popup_user_change")
                for w in popups:
                    desktop.xdotool("windowmove", w, 70, 80)
                self.assertTrue(wait_until(
                    lambda: session.driver.invoke("popup_geometry")["ok"]["customized"], 5))
                self.assertFalse(session.driver.invoke("popup_geometry")["ok"]["userHeight"])
                self.assertIn("invalid", session.driver.invoke("popup_fit", {"height": "tall"})["err"])
            finally:
                session.close()
                chat.close()


def text_delta(text):
    return {"json": {"type": "stream_event",
                     "event": {"type": "content_block_delta", "delta": {"type": "text_delta", "text": text}}}}


CHUNKS = ["<translation>Cuộc họp ngày mai ", "bắt đầu lúc 10 giờ.</translation>",
          "<back_translation>明日の会議は10時からです</back_translation>", "<notes>Lịch sự</notes>"]
# The fake Claude tool streams the answer in pieces, a little apart, for every model.
ANSWER = {"claude": {"*": {"steps": [*[s for c in CHUNKS for s in ({"delay_ms": 150}, text_delta(c))],
                                     {"json": {"type": "result", "subtype": "success", "is_error": False,
                                               "result": "".join(CHUNKS),
                                               "usage": {"input_tokens": 12, "output_tokens": 7}}}]}}}
TRANSLATION = "Cuộc họp ngày mai bắt đầu lúc 10 giờ."


# The same answer, the tool waiting after its first piece until the test says it has seen it.
GATED_ANSWER = {"claude": {"*": {**ANSWER["claude"]["*"], "steps": [
    *ANSWER["claude"]["*"]["steps"][:2], {"wait_file": "first-piece-seen"}, *ANSWER["claude"]["*"]["steps"][2:]]}}}


class PopupPage(unittest.TestCase):
    """The popup page in the real program: the payload of a real capture, the
    answer of the fake Claude tool streamed into it, the history and the keys."""

    def test_streams_the_answer_files_it_and_enter_copies_it(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            user_clipboard = desktop.own_clipboard("the user's own clipboard")
            session = PopupSession(scenarios=GATED_ANSWER, settings={"language": "vi", "aiProvider": "claude"})
            try:
                # Every state of the popup's content as it changes: the loading line, then the pieces.
                session.driver.execute("""
                    window.__seen = [];
                    new MutationObserver(() => {
                      const el = document.querySelector('[data-popup] [data-streamed]')
                        ?? document.querySelector('[data-popup] [role=status]');
                      const t = el?.textContent;
                      if (t && window.__seen.at(-1) !== t) window.__seen.push(t);
                    }).observe(document.body, {childList: true, subtree: true, characterData: true});""")
                chat.select_all()
                session.hotkey("auto")
                payload = dict(session.wait_payload())
                # The tool holds the rest of the answer until the first piece is on the page.
                session.wait_page("document.querySelector('[data-popup] [data-streamed]')?.textContent"
                                  "?.startsWith('Cuộc họp ngày mai')")
                open(os.path.join(session.home.tools, "first-piece-seen"), "w").close()
                session.wait_page(f"document.querySelector('[data-popup] [data-streamed]')?.textContent === '{TRANSLATION}'")
                seen = session.driver.execute("return window.__seen")
                self.assertEqual(seen[0], "Đang dịch…")
                self.assertEqual(seen[-1], TRANSLATION)
                self.assertGreater(len(seen), 2, "the answer arrives in pieces")
                session.wait_page("!document.querySelector('[data-action=primary]').disabled")
                self.assertEqual(session.driver.execute(
                    "return document.querySelector('[data-popup]').dataset.direction"), "ja_vi")
                # Filed under the conversation of the payload.
                def filed():
                    with sqlite3.connect(os.path.join(session.home.data_dir, "history.db"), timeout=10) as con:
                        return con.execute("SELECT m.source, m.result, t.conversation_id, c.name FROM messages m "
                                           "JOIN threads t ON t.id = m.thread_id "
                                           "JOIN conversations c ON c.id = t.conversation_id").fetchall()
                self.assertTrue(wait_until(lambda: filed(), 10))
                self.assertEqual(filed(), [("明日の会議は10時からです", TRANSLATION, payload["conversationId"], "general")])

                # Enter in the popup copies the answer and hides the window.
                session.driver.execute("document.querySelector('[data-popup]').focus()")
                session.press("\ue007")
                self.assertTrue(wait_until(lambda: desktop.clipboard_text() == TRANSLATION, 10),
                                desktop.clipboard_text())
                self.assertTrue(wait_until(lambda: "popup hidden" in session.log(), 10), session.log())
            finally:
                session.close()
                user_clipboard.terminate()
                chat.close()

    def test_an_answer_held_across_a_history_wipe_is_filed_and_the_reply_follows_it(self):
        # The history is wiped from the main window while the popup's answer
        # comes: the answer goes to the chat's conversation as it stands now
        # (made again), and the popup's reply to the same conversation and thread.
        reply_answer = {"claude": {"*": {"steps": [
            text_delta("<translation>明日の会議に参加します。</translation>"),
            text_delta("<back_translation>Tôi sẽ tham gia cuộc họp ngày mai.</back_translation>"),
            {"json": {"type": "result", "subtype": "success", "is_error": False,
                      "result": "<translation>明日の会議に参加します。</translation>",
                      "usage": {"input_tokens": 1, "output_tokens": 1}}}]}}}
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            session = PopupSession(scenarios=GATED_ANSWER, settings={"language": "vi", "aiProvider": "claude"})
            db = os.path.join(session.home.data_dir, "history.db")

            def filed():
                with sqlite3.connect(db, timeout=10) as con:
                    return con.execute("SELECT m.source, m.result, c.name, t.conversation_id, m.thread_id FROM messages m "
                                       "JOIN threads t ON t.id = m.thread_id "
                                       "JOIN conversations c ON c.id = t.conversation_id ORDER BY m.id").fetchall()
            try:
                self.assertIsNotNone(session.main)
                chat.select_all()
                session.hotkey("auto")
                payload = dict(session.wait_payload())
                self.assertIsInstance(payload["conversationId"], int)
                session.wait_page("document.querySelector('[data-popup] [data-streamed]')?.textContent"
                                  "?.startsWith('Cuộc họp ngày mai')")

                # The tool holds the rest of the answer meanwhile.
                session.driver.switch_to(session.main)
                self.assertEqual(session.driver.invoke("data_wipe"), {"ok": None})
                with sqlite3.connect(db, timeout=10) as con:
                    self.assertEqual(con.execute("SELECT count(*) FROM conversations").fetchone(), (0,))
                session.driver.switch_to(session.popup)
                open(os.path.join(session.home.tools, "first-piece-seen"), "w").close()
                session.wait_page(f"document.querySelector('[data-popup] [data-streamed]')?.textContent === '{TRANSLATION}'")
                session.wait_page("!document.querySelector('[data-action=primary]').disabled")

                self.assertTrue(wait_until(lambda: filed(), 10), "the answer was not filed\n" + session.log())
                [(source, result, name, conversation, thread)] = filed()
                self.assertEqual((source, result, name), ("明日の会議は10時からです", TRANSLATION, "general"))
                line = re.compile(r"the history was replaced: the popup's conversation is now (\d+)")
                self.assertTrue(wait_until(lambda: line.search(session.log()), 10), session.log())
                self.assertEqual(line.findall(session.log()), [str(conversation)])

                # A reply from the same popup, answered in Japanese.
                session.home.tool_scenarios(reply_answer)
                session.driver.execute("document.querySelector('[data-action=reply]').click()")
                box = session.driver.cmd("POST", "/element", {"using": "css selector", "value": "[data-role=reply]"})
                session.driver.cmd("POST", "/element/%s/value" % box["element-6066-11e4-a52e-4f735466cecf"],
                                   {"text": "Tôi sẽ tham gia cuộc họp ngày mai."})
                session.wait_page("!document.querySelector('[data-action=reply-primary]').disabled")
                session.driver.execute("document.querySelector('[data-action=reply-primary]').click()")
                session.wait_page("document.querySelector('[data-reply-result] [data-streamed]')?.textContent"
                                  " === '明日の会議に参加します。'")
                self.assertTrue(wait_until(lambda: len(filed()) == 2, 10), f"{filed()}\n{session.log()}")
                self.assertEqual(filed()[1], ("Tôi sẽ tham gia cuộc họp ngày mai.", "明日の会議に参加します。",
                                              "general", conversation, thread))
                with sqlite3.connect(db, timeout=10) as con:
                    self.assertEqual(con.execute("SELECT count(*) FROM conversations").fetchone(), (1,))
            finally:
                session.close()
                chat.close()

    def test_a_streamed_answer_wraps_as_the_finished_one_at_every_frame(self):
        # Lines ending in line breaks, then one long paragraph, streamed as a
        # tool may send them: pieces of six characters, 40 ms apart, cut
        # inside words and letters.
        lines = [f"Dòng {i}: Cảm ơn anh/chị, tôi xin chia sẻ tài liệu." for i in range(1, 11)]
        answer = "\n".join(lines) + "\n" + " ".join(lines)
        tagged = f"<translation>{answer}</translation>"
        steps = [s for i in range(0, len(tagged), 6) for s in ({"delay_ms": 40}, text_delta(tagged[i:i + 6]))]
        # The tool holds the rest once most of the paragraph is out, until the
        # test has seen it on the page: however loaded the machine, the page
        # draws the answer in the middle of its paragraph at least once.
        held = len(tagged) * 3 // 4 // 6 * 6
        steps.insert(held // 6 * 2, {"wait_file": "paragraph-shown"})
        steps.append({"json": {"type": "result", "subtype": "success", "is_error": False, "result": tagged,
                               "usage": {"input_tokens": 1, "output_tokens": 1}}})
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            session = PopupSession(scenarios={"claude": {"*": {"steps": steps}}},
                                   settings={"language": "vi", "aiProvider": "claude"})
            try:
                # At each change of the answer, and at the frame after it, the
                # line each character is drawn on (read from its own box, the
                # widest of its range's), against a plain paragraph with the text.
                session.driver.execute("""
                    const starts = (el) => {
                      const range = document.createRange();
                      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
                      const out = [];
                      let offset = 0, last = -Infinity;
                      for (let node = walk.nextNode(); node; node = walk.nextNode())
                        for (let i = 0; i < node.data.length; i++, offset++) {
                          range.setStart(node, i);
                          range.setEnd(node, i + 1);
                          const box = [...range.getClientRects()].reduce((a, b) => (a && a.width >= b.width ? a : b), null);
                          if (box && box.top > last + 1) out.push(offset);
                          if (box) last = Math.max(last, box.top);
                        }
                      return out.join();
                    };
                    window.__wrap = {frames: 0, blocks: 0, wrong: []};
                    const check = () => {
                      const p = document.querySelector('[data-popup] [data-streamed]');
                      if (!p) return;
                      const plain = document.createElement('p');
                      plain.className = p.className;
                      plain.lang = p.lang;
                      plain.textContent = p.textContent;
                      p.after(plain);
                      const [got, wanted] = [starts(p), starts(plain)];
                      plain.remove();
                      observer.takeRecords();
                      window.__wrap.frames++;
                      window.__wrap.blocks = Math.max(window.__wrap.blocks, p.querySelectorAll('span.block').length);
                      if (got !== wanted) window.__wrap.wrong.push(p.textContent.slice(-20));
                    };
                    const observer = new MutationObserver(() => {
                      check();
                      requestAnimationFrame(check);
                    });
                    observer.observe(document.body, {childList: true, subtree: true, characterData: true});""")
                chat.select_all()
                session.hotkey("auto")
                session.wait_payload()
                shown = len(tagged[len("<translation>"):held])
                session.wait_page("document.querySelector('[data-popup] [data-streamed]')?.textContent.length >= %d"
                                  % shown)
                # The paragraph's complete lines are moved into blocks of their own while it streams.
                session.wait_page("window.__wrap.blocks > 0")
                open(os.path.join(session.home.tools, "paragraph-shown"), "w").close()
                session.wait_page("!document.querySelector('[data-action=primary]')?.disabled", timeout=60)
                self.assertEqual(session.driver.execute(
                    "return document.querySelector('[data-popup] [data-streamed]').textContent"), answer)
                wrap = session.driver.execute("return window.__wrap")
                self.assertEqual(wrap["wrong"][:3], [], "the streamed lines differ from the finished text's")
                # Enough of its states were drawn and checked to tell.
                self.assertGreater(wrap["frames"], 20)
            finally:
                session.close()
                chat.close()

    def test_reading_only_shows_mecab_furigana(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            session = PopupSession(scenarios=ANSWER, settings={"language": "vi"})
            try:
                chat.select_all()
                session.hotkey("reading")
                payload = dict(session.wait_payload())
                self.assertTrue(payload["readingOnly"])
                session.wait_page("document.querySelectorAll('[data-reading=furigana] ruby').length > 0")
                rubies = session.driver.execute(
                    "return [...document.querySelectorAll('[data-reading=furigana] ruby')]"
                    ".map(r => [r.firstChild.textContent, r.querySelector('rt').textContent])")
                self.assertIn(["会議", "かいぎ"], rubies)
                self.assertIn(["明日", "あした"], rubies)
                # Ctrl+H shows the kana, Enter leaves reading-only and translates.
                session.driver.execute("document.querySelector('[data-popup]').focus()")
                session.press("\ue009", "h")
                session.wait_page("document.querySelector('[data-reading=kana]')?.textContent.includes('かいぎ')")
                session.press("\ue007")
                session.wait_page("!!document.querySelector('[data-language-bar]')")
                session.wait_page(f"document.querySelector('[data-popup] [data-streamed]')?.textContent === '{TRANSLATION}'")
            finally:
                session.close()
                chat.close()


def slow_answer(translation, delay_ms):
    """The fake Claude tool's answer, its first piece `delay_ms` after the start."""
    chunks = [f"<translation>{translation}</translation>", "<back_translation>明日</back_translation>"]
    return {"claude": {"*": {"steps": [{"delay_ms": delay_ms}, *[text_delta(c) for c in chunks],
                                       {"json": {"type": "result", "subtype": "success", "is_error": False,
                                                 "result": "".join(chunks),
                                                 "usage": {"input_tokens": 1, "output_tokens": 1}}}]}}}


class PopupComesUpDrawn(unittest.TestCase):
    """What the popup window shows on the screen from the moment it is mapped:
    its own request, never a blank box for good and never the answer of the
    popup before it."""

    def first_popup_shows_its_request(self, then=None, **launch):
        """Starts the app (with `launch` for PopupSession) for the selection
        of a chat; the first popup's window draws its content within 3 s of
        its map (scaled) and its page holds the request; then `then(session)`."""
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            chat.select_all()
            frames = desktop.WindowFrames()
            seen = {}

            def watch():
                wid = frames.find_popup(timeout=60)
                if wid and frames.wait_mapped(wid, timeout=60):
                    seen["frames"] = frames.frames(wid, scaled(3))

            watcher = threading.Thread(target=watch)
            watcher.start()
            session = PopupSession(scenarios=slow_answer("Xin chào", 10000), settings={"language": "vi"}, **launch)
            try:
                watcher.join(scaled(90))
                shots = seen.get("frames", [])
                self.assertTrue(shots, "the popup was never mapped\n" + session.log())
                drawn = [t for t, pixels, _ in shots if not desktop.flat(pixels)]
                self.assertTrue(drawn, f"{len(shots)} frames over {scaled(3):g} s after the map, all one colour\n"
                                + session.log())
                # The page holds the request of that launch, waiting for its answer.
                session.wait_page("document.querySelector('[data-popup] [role=status]')?.textContent === 'Đang dịch…'")
                if then:
                    then(session)
            finally:
                frames.close()
                session.close()
                chat.close()

    def test_first_popup_right_at_start_shows_its_request(self):
        # The hotkey comes with the first launch: the popup page is still
        # loading when the capture is done.
        self.first_popup_shows_its_request(args=["--hotkey=auto"])

    def test_popup_at_start_beside_the_main_window_shows_its_request(self):
        # The main window comes up at start and the hotkey follows at once:
        # both pages load together, the popup's first, and both get drawn.
        def main_page_ran(session):
            # The main page's own scripts ran too: its root was rendered by them.
            session.driver.switch_to(session.main)
            session.driver.wait_for("return Object.keys(document.getElementById('root'))"
                                    ".some((key) => key.startsWith('__reactContainer'))", timeout=30)

        self.first_popup_shows_its_request(main_page_ran, hotkey_at_start=True)

    def test_a_popup_never_shows_the_answer_before_it(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            frames = desktop.WindowFrames()
            answers = ["Cuộc họp ngày mai bắt đầu lúc 10 giờ.", "Buổi họp ngày mai lúc mười giờ.",
                       "Ngày mai họp lúc 10 giờ sáng."]
            session = PopupSession(scenarios=slow_answer(answers[0], 0), settings={"language": "vi"})
            try:
                chat.select_all()
                session.hotkey("auto")
                session.wait_page(f"document.querySelector('[data-popup] [data-streamed]')?.textContent === '{answers[0]}'")
                wid = frames.find_popup()
                for run, answer in enumerate(answers[1:], 2):
                    with self.subTest(run=run):
                        session.wait_page("!document.querySelector('[data-action=primary]').disabled")
                        # The answer as the screen shows it, once it stands still.
                        def settled():
                            a = frames.image(wid)
                            time.sleep(0.3)
                            b = frames.image(wid)
                            return a if a and a == b else None
                        self.assertTrue(wait_until(settled, 10))
                        before, (width, _) = settled()
                        session.driver.invoke("popup_hide")
                        self.assertTrue(wait_until(lambda: not frames.viewable(wid), 10))
                        # The next answer is late: the new popup shows its loading line meanwhile.
                        session.home.tool_scenarios(slow_answer(answer, 3000))
                        chat.select_all()
                        launch = session.hotkey_async("auto")
                        self.assertTrue(frames.wait_mapped(wid), session.log())
                        shots = frames.frames(wid, 0.6)
                        launch.wait(20)
                        # The content's first lines, under the header and the language bar.
                        band = lambda pixels, w: pixels[w * 4 * 78:w * 4 * 118]
                        stale = [round(t * 1000) for t, pixels, (w, _) in shots
                                 if w == width and band(pixels, w) == band(before, width)]
                        self.assertEqual(stale, [], "frames (ms after the map) that repeat the previous answer")
                        session.wait_page(f"document.querySelector('[data-popup] [data-streamed]')?.textContent === '{answer}'")
            finally:
                frames.close()
                session.close()
                chat.close()


class DrawingWithoutGpu(unittest.TestCase):
    """This machine has no GPU: WebKit draws on the processor, and the popup's
    entrance and streamed pieces fade in without a blur."""

    def test_no_blur(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="明日の会議は10時からです")
            session = PopupSession(scenarios=slow_answer("Xin chào các bạn", 0), settings={"language": "vi"})
            try:
                chat.select_all()
                session.hotkey("auto")
                session.wait_page("document.querySelector('[data-popup] [data-streamed]')?.textContent === 'Xin chào các bạn'")
                names = session.driver.execute(
                    "return [...document.querySelectorAll('[data-popup] .ink-in, [data-popup].anim-reveal > *')]"
                    ".map(e => getComputedStyle(e).animationName)")
                self.assertTrue(names)
                self.assertEqual(set(names) - {"ink-in-flat", "reveal-in-flat"}, set(), names)
            finally:
                session.close()
                chat.close()


class WithoutXtest(unittest.TestCase):
    def test_capture_fails_at_once_with_clipboard(self):
        with desktop.OtherDisplay("-extension", "XTEST"), desktop.WindowManager():
            chat = desktop.FakeChat(text="hello there")
            session = PopupSession(env={"DISPLAY": os.environ["DISPLAY"]})
            try:
                chat.activate()  # xdotool cannot type here: it needs the test extension too
                session.hotkey("auto")
                pairs = session.wait_payload(timeout=20)
                self.assertIsNotNone(pairs, session.log())
                self.assertEqual(dict(pairs)["error"], "clipboard")
                self.assertTrue(wait_until(lambda: "capture failed: clipboard: no key could be pressed" in session.log(), 10))
                self.assertNotIn("nothing copied, trying Ctrl+C again", session.log())
            finally:
                session.close()
                chat.close()


class ScaleTwo(unittest.TestCase):
    """GDK_SCALE=2 on a large screen: sizes, gap, margin and left offset are
    doubled in physical pixels, and the popup sits where X says it does."""

    SHOWN = re.compile(r"popup shown at \(([\d.]+), ([\d.]+)\) size ([\d.]+)x([\d.]+) anchor (\w+)")

    def test_popup_beside_the_selection_at_scale_two(self):
        screen = (3200, 2000)
        with desktop.OtherDisplay(screen="%dx%dx24" % screen), desktop.WindowManager():
            os.environ["GDK_SCALE"] = "2"
            try:
                chat = desktop.FakeChat(text="明日の会議は10時からです")
            finally:
                del os.environ["GDK_SCALE"]
            session = PopupSession(env={"DISPLAY": os.environ["DISPLAY"], "GDK_SCALE": "2"})
            try:
                cx, cy, cw, ch = desktop.geometry(chat.window)
                # The selected text starts at the chat's top left; pointers at even
                # pixels (one logical pixel is two here). The second one is near the
                # bottom, where the popup no longer fits below and goes above.
                rows = [("below", ((cx + 40) // 2 * 2, (cy + 20) // 2 * 2), "Below"),
                        ("above", ((cx + 40) // 2 * 2, screen[1] - 100), "Above")]
                for count, (name, (px, py), anchor) in enumerate(rows, 1):
                    with self.subTest(name):
                        chat.select_all()
                        desktop.xdotool("mousemove", px, py)
                        self.assertTrue(wait_until(lambda: desktop.pointer() == (px, py), 15))
                        session.hotkey("auto")
                        pairs = session.wait_payload(count)
                        self.assertIsNotNone(pairs, session.log())
                        self.assertEqual(dict(pairs)["text"], "明日の会議は10時からです")
                        # ja_vi, visual width 24: 500 x 143 logical, one line.
                        w, h = 1000, 286
                        x = px - 48
                        y = py + 32 if anchor == "Below" else py - 32 - h
                        self.assertTrue(wait_until(lambda: len(self.SHOWN.findall(session.log())) >= count, 10),
                                        session.log())
                        shown = self.SHOWN.findall(session.log())[count - 1]
                        self.assertEqual(shown, (str(x), str(y), str(w), str(h), anchor))
                        # What X reports once the page has fitted the height: the left edge,
                        # the width and the anchored edge stay; the height is the page's, in
                        # whole logical pixels between 120 and 600, inside the screen's margin.
                        def placed():
                            for win in desktop.client_windows():
                                g = desktop.geometry(win)
                                if desktop.window_title(win) == "Sorvane" and desktop.is_viewable(win) and g \
                                        and g[:1] == (x,) and g[2] == w:
                                    return g
                            return None

                        def fitted():
                            g = placed()
                            if not g:
                                return False
                            gx, gy, gw, gh = g
                            anchored = gy == y if anchor == "Below" else gy + gh == py - 32
                            inside = 16 <= gy and gy + gh <= screen[1] - 16
                            return anchored and inside and 240 <= gh <= 1200 and gh % 2 == 0
                        self.assertTrue(wait_until(fitted, 10),
                                        (placed(), [desktop.geometry(v) for v in desktop.client_windows()]))
                        session.driver.invoke("popup_hide")
            finally:
                session.close()
                chat.close()


class WaylandMode(unittest.TestCase):
    def test_primary_selection_after_popup_reading(self):
        with desktop.WindowManager():
            chat = desktop.FakeChat(text="こんにちは")
            session = PopupSession(env={"XDG_SESSION_TYPE": "wayland", "GDK_BACKEND": "x11"})
            try:
                chat.select_all()
                session.hotkey("reading")
                pairs = session.wait_payload(timeout=20)
                self.assertIsNotNone(pairs, session.log())
                names = [dict(e)["event"] for e in session.events()]
                self.assertEqual(names[:2], ["popup:reading", "popup:open"])
                payload = dict(pairs)
                if payload["error"] == "focus":
                    self.assertTrue(wait_until(
                        lambda: "the popup did not get the keyboard (activation token: false)" in session.log(), 10))
                else:
                    self.assertEqual((payload["text"], payload["error"]), ("こんにちは", None))
                    self.assertTrue(payload["readingOnly"])
                self.assertFalse(payload["canPaste"])
            finally:
                session.close()
                chat.close()


if __name__ == "__main__":
    unittest.main()
