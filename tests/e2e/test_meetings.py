"""A meeting through the real executable with the stand-in listener: started
from a page, its key handed over, sentences filed and translated by the speech
service or (failing, without a key) by the AI, stopped, listed and deleted;
wiped with none of its text left on the disk; the running meeting's delete
refused; the running meeting followed in the meetings tab; and a quit from the
tray while a meeting listens on the cloud session."""
import concurrent.futures
import contextlib
import json
import os
import sys
import time
import unittest

import x11
from harness import EXE, App, Home, app_log, copy_program, expect, wait_until
from test_http_api import StandIn
from test_pages import Page
from test_shell import FakeService, TrayItem
from webdriver import Driver


def subtitles_strip():
    """(centre offset, bottom gap, height, input rectangles) of the mapped 760-pixel-wide strip, or None."""
    from Xlib import X, display
    from Xlib.ext import shape
    d = display.Display()
    try:
        for w in d.screen().root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                g = w.get_geometry()
                if g.width == 760:
                    root = d.screen()
                    rects = w.shape_get_rectangles(shape.SK.Input).rectangles
                    return (g.x * 2 + g.width - root.width_in_pixels, root.height_in_pixels - (g.y + g.height), g.height,
                            sorted((r.x, r.y, r.width, r.height) for r in rects))
            except Exception:
                continue
        return None
    finally:
        d.close()


RECORD = """
const done = arguments[arguments.length - 1];
const ipc = window.__SORVANE_IPC__;
window.__meeting = [];
ipc.addListener("meeting", (p) => window.__meeting.push(JSON.stringify(p)));
ipc.invoke("plugin:event|listen", {event: "meeting", target: ipc.label}).then(() => done(1));
"""

SCENARIO = [
    {"out": {"type": "needKey"}},
    {"wait": "key"},
    {"out": {"type": "ready", "loadMs": 3}},
    {"out": {"type": "source", "app": "zoom", "mode": "app"}},
    {"out": {"type": "final", "seq": 1, "text": "今日の会議を始めましょう", "lang": "ja", "start": 0.5, "end": 2}},
    {"out": {"type": "final", "seq": 2, "text": "そうですね", "lang": "ja", "start": 2, "end": 3}},
    {"out": {"type": "translation", "seq": 2, "text": "Đúng vậy", "done": True}},
]


class MeetingEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.home.keyring((("soniox-api-key", "sx-own-key"),))
        env = cls.home.env
        cls.scenario = os.path.join(cls.home.root, "meeting.jsonl")
        with open(cls.scenario, "w", encoding="utf-8") as f:
            for step in SCENARIO:
                f.write(json.dumps(step, ensure_ascii=False) + "\n")
        env["SORVANE_LISTENER_WAV"] = cls.scenario
        env["SORVANE_SUBTITLES_BAR"] = "wayland"
        os.makedirs(cls.home.config_dir, exist_ok=True)
        with open(os.path.join(cls.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "language": "vi", "meetingSubtitles": True, "aiProvider": "openai"}, f)
        cls.watch = x11.Geometries()
        cls.driver = Driver(EXE, env=env).wait_ready()
        cls.driver.switch_to(cls.driver.handles_by_label()["main"])
        cls.driver.execute_async(RECORD)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.watch.close()
        cls.home.cleanup()

    def events(self):
        return [json.loads(e) for e in self.driver.execute("return window.__meeting")]

    def listener_log(self):
        path = self.scenario + ".log"
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_a_whole_meeting(self):
        self.assertEqual(self.driver.invoke("meeting_available"), {"ok": True})
        started = self.driver.invoke("meeting_start", {"target": "zoom"})["ok"]
        self.assertTrue(started["running"])
        self.assertFalse(started["cloud"])
        self.assertEqual(list(started)[:3], ["running", "meetingId", "ready"])
        # The strip maps centred, its bottom 96 pixels above the screen's, at the page's height for two
        # lines (149), taking the mouse only in its top band and frame: the server keeps the union as
        # bands, the top band, the two sides under it, the bottom strip.
        h = 149
        settled = (0, 96, h, sorted([(0, 0, 760, 36), (0, 36, 5, h - 41), (755, 36, 5, h - 41), (0, h - 5, 760, 5)]))
        self.assertTrue(wait_until(lambda: subtitles_strip() == settled, timeout=15), subtitles_strip())
        # A second start while it runs starts no second listener.
        self.assertEqual(self.driver.invoke("meeting_start")["ok"]["meetingId"], started["meetingId"])

        def translated():
            kinds = [e["type"] for e in self.events()]
            return "translation" in kinds and "translationError" in kinds
        # The first sentence waits 6 s for the speech service, then the AI (no OpenAI key) fails.
        self.assertTrue(wait_until(translated, timeout=20))
        log = self.listener_log()
        self.assertEqual(log[0]["argv"], ["--wav", self.scenario, "--translate-to", "vi"])
        self.assertEqual(log[1]["stdin"], '{"key":"sx-own-key","type":"key"}')
        events = self.events()
        sentences = [e for e in events if e["type"] == "sentence"]
        self.assertEqual([s["translate"] for s in sentences], [True, True])
        service = next(e for e in events if e["type"] == "translation")
        self.assertEqual((service["id"], service["text"], service["provider"]), (sentences[1]["id"], "Đúng vậy", "soniox"))
        failed = next(e for e in events if e["type"] == "translationError")
        self.assertEqual(failed["id"], sentences[0]["id"])
        self.assertEqual(failed["message"], "No API key saved for openai")
        state = self.driver.invoke("meeting_state")["ok"]
        self.assertEqual((state["app"], state["ready"]), ("zoom", True))
        # From its map on, the strip has had no other place or size.
        self.assertEqual(self.watch.strip_shown(), [settled[:3]])

        self.assertEqual(self.driver.invoke("meeting_stop"), {"ok": None})
        self.assertTrue(wait_until(lambda: not self.driver.invoke("meeting_state")["ok"]["running"]))
        self.assertEqual(self.driver.invoke("meeting_pause"), {"err": "not listening"})
        meetings = self.driver.invoke("meetings_list")["ok"]
        self.assertEqual(len(meetings), 1)
        self.assertEqual((meetings[0]["app"], meetings[0]["sentences"]), ("zoom", 2))
        self.assertIsNotNone(meetings[0]["endedAt"])
        rows = self.driver.invoke("meeting_sentences", {"id": meetings[0]["id"]})["ok"]
        self.assertEqual([r["translation"] for r in rows], [None, "Đúng vậy"])
        self.assertEqual(self.driver.invoke("meeting_sentences", {"id": 999}), {"err": "no such meeting"})
        self.assertEqual(self.driver.invoke("meeting_delete", {"id": meetings[0]["id"]}), {"ok": None})
        self.assertEqual(self.driver.invoke("meetings_list"), {"ok": []})
        # Blank keys delete the stored one without asking the speech service.
        self.assertEqual(self.driver.invoke("meeting_key_set", {"key": "  "}), {"ok": None})
        self.assertEqual(self.driver.invoke("meeting_key_status"), {"ok": False})
        started = self.driver.invoke("meeting_start")
        self.assertEqual(started, {"err": "no Soniox key"})
        self.assertTrue(self.driver.invoke("meeting_state")["ok"]["needsKey"])


class QuitDuringACloudMeeting(unittest.TestCase):
    """Quit from the tray while the meeting listens on the cloud session and
    the cloud does not answer the session's end: the program ends at once,
    the end cut short and said so. scripts/sanitized-e2e runs it under the
    sanitizers, where a thread of the meeting left running past the exit
    shows as a use after free."""

    def test_quit_does_not_wait_for_the_cloud(self):
        home = Home()
        cloud = StandIn()
        watcher = None
        app = None
        try:
            home.keyring((("cloud-api-key", "cloud-token-quit"),))
            env = home.env
            env["SORVANE_CLOUD_URL"] = cloud.origin
            # Telemetry goes elsewhere (nothing listens there), so the cloud stand-in sees the meeting only.
            env["SORVANE_TELEMETRY_URL"] = "http://127.0.0.1:9/v1/telemetry"
            scenario = os.path.join(home.root, "meeting.jsonl")
            with open(scenario, "w", encoding="utf-8") as f:
                for step in ({"out": {"type": "needKey"}}, {"wait": "key"}, {"out": {"type": "ready", "loadMs": 3}},
                             {"out": {"type": "source", "app": "zoom", "mode": "app"}}):
                    f.write(json.dumps(step) + "\n")
            env["SORVANE_LISTENER_WAV"] = scenario
            os.makedirs(home.config_dir, exist_ok=True)
            with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
                json.dump({"onboarded": True, "language": "vi", "meetingSubtitles": True, "autoUpdateCheck": False}, f)
            cloud.queue({"status": 200, "body": json.dumps({"key": "sx-temporary-quit", "session": "sess-quit"})},
                        {"status": 200, "body": "{}", "hang_before_head": 600})
            watcher = FakeService("fake_watcher.py", env)
            app = App(home)
            app.wait_ready()
            expect(lambda: watcher.entries(), "the tray item to register")
            tray = TrayItem(env, watcher.entries()[-1]["service"])
            toggle = next(label for label in tray.layout()[1] if label.startswith("Bật / tắt phụ đề cuộc họp"))
            tray.click(toggle)
            expect(lambda: "listening through Soniox" in app_log(home), "the meeting to listen with the cloud key")

            started = time.monotonic()
            tray.click("Thoát")
            exited = wait_until(lambda: app.proc.poll() is not None, timeout=4)
            took = time.monotonic() - started
            output = app.stop()
            print(f"\nquit during a cloud meeting took {took:.2f} s", file=sys.stderr)
            self.assertTrue(exited, f"still running {took:.1f} s after Quit:\n{output}")
            self.assertEqual(app.proc.returncode, 0, output)
            self.assertEqual([r["path"] for r in cloud.requests()], ["/v1/listen/start", "/v1/listen/end"])
            log = app_log(home)
            self.assertIn("the end of the listening session on Sorvane was cut short", log)
            self.assertNotIn("did not end", log)
        finally:
            if app and app.proc.returncode is None:
                app.stop()
            if watcher:
                watcher.stop()
            cloud.stop()
            home.cleanup()


# The listener's start: it asks for the key, then hears Zoom.
LISTENING_TO_ZOOM = [{"out": {"type": "needKey"}}, {"wait": "key"}, {"out": {"type": "ready", "loadMs": 3}},
                     {"out": {"type": "source", "app": "zoom", "mode": "app"}}]


def next_listener_plays(home, steps):
    """Writes the scenario the listener reads when it starts: the next meeting's."""
    with open(home.env["SORVANE_LISTENER_WAV"], "w", encoding="utf-8") as f:
        for step in steps:
            f.write(json.dumps(step, ensure_ascii=False) + "\n")


def meeting_home(steps, settings=None):
    """A home with its own Soniox key, the listener's scenario and the settings of a user who has done the guide."""
    home = Home()
    home.keyring((("soniox-api-key", "sx-own-key"),))
    home.env["SORVANE_LISTENER_WAV"] = os.path.join(home.root, "meeting.jsonl")
    next_listener_plays(home, steps)
    os.makedirs(home.config_dir, exist_ok=True)
    with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"onboarded": True, "language": "vi", "meetingSubtitles": True, **(settings or {})}, f)
    return home


def main_page(driver):
    """The main window's page, once it is up."""
    driver.switch_to(driver.handles_by_label()["main"])
    page = Page(driver)
    page.wait('[data-page="MainWindow"]')
    return page


class DeletingTheRunningMeeting(unittest.TestCase):
    """The meeting that is running cannot be deleted: the sentences still to
    come would have no meeting to be filed under. Once ended, it can."""

    def test_refused_while_running_then_deleted(self):
        home = meeting_home([*LISTENING_TO_ZOOM,
                             {"out": {"type": "final", "seq": 1, "text": "始めましょう", "lang": "ja", "start": 0.5, "end": 2}},
                             {"wait_file": "delete-answered"},
                             {"out": {"type": "final", "seq": 2, "text": "お願いします", "lang": "ja", "start": 3, "end": 4}}],
                            {"aiProvider": "openai"})
        gate = os.path.join(home.root, "delete-answered")
        driver = None
        try:
            driver = Driver(EXE, env=home.env).wait_ready()
            driver.switch_to(driver.handles_by_label()["main"])

            meeting_id = driver.invoke("meeting_start")["ok"]["meetingId"]

            def stored():
                answer = driver.invoke("meeting_sentences", {"id": meeting_id})
                return [row["source"] for row in answer.get("ok", [])]
            expect(lambda: stored() == ["始めましょう"], "the first sentence to be filed")

            self.assertEqual(driver.invoke("meeting_delete", {"id": meeting_id}),
                             {"err": "cuộc họp này vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước"})
            meetings = driver.invoke("meetings_list")["ok"]
            self.assertEqual([(m["id"], m["sentences"], m["endedAt"]) for m in meetings], [(meeting_id, 1, None)])
            self.assertTrue(driver.invoke("meeting_state")["ok"]["running"])
            # The listener goes on: what it hears next is filed under the meeting.
            open(gate, "w").close()
            expect(lambda: stored() == ["始めましょう", "お願いします"], "the sentence heard after the refusal to be filed")
            self.assertNotIn("could not file a sentence", app_log(home))

            self.assertEqual(driver.invoke("meeting_stop"), {"ok": None})
            expect(lambda: not driver.invoke("meeting_state")["ok"]["running"], "the meeting to end")
            self.assertEqual(driver.invoke("meeting_delete", {"id": meeting_id}), {"ok": None})
            self.assertEqual(driver.invoke("meetings_list"), {"ok": []})
            self.assertEqual(driver.invoke("meeting_sentences", {"id": meeting_id}), {"err": "no such meeting"})
        finally:
            # A listener still at its gate would wait for it after the program has gone.
            open(gate, "a").close()
            if driver:
                driver.quit()
            home.cleanup()


def said(n):
    """The listener's nth sentence, marked §n, and the speech service's translation of it."""
    return [{"out": {"type": "final", "seq": n, "text": "§%d その件は社内で確認します" % n, "lang": "ja", "start": 2 * n,
                     "end": 2 * n + 1.5}},
            {"out": {"type": "translation", "seq": n, "text": "Tôi sẽ xác nhận việc đó (%d)" % n, "done": True}}]


# Whether the meetings tab is scrolled to its end with sentence n, the last, whole in view.
NEWEST_IN_VIEW = """
const n = %d;
const box = document.querySelector('[data-tab=meetings] ol')?.parentElement;
const last = box && [...box.querySelectorAll('li')].at(-1);
if (!last || last.getAttribute('aria-posinset') !== String(n) || last.getAttribute('aria-setsize') !== String(n)) return false;
const b = box.getBoundingClientRect(), r = last.getBoundingClientRect();
return box.scrollTop + box.clientHeight >= box.scrollHeight - 1 && r.top >= b.top && r.bottom <= b.bottom + 0.5;
"""

# The chosen meeting's line in the list, its header's line, and whether its Delete can be pressed.
CHOSEN = """
const tab = document.querySelector('[data-tab=meetings]');
const remove = [...tab.querySelectorAll('header button')].find((b) => b.textContent.includes('Xóa'));
return [tab.querySelector('nav [aria-current=page] div:last-child').textContent, tab.querySelector('header p').textContent,
        remove.disabled, remove.title];
"""


class FollowingTheRunningMeeting(unittest.TestCase):
    """The running meeting in the meetings tab of the real engine, as a user
    watches it: opened while it still fits the view, it stays at its newest
    sentence as it grows; opened late, from another tab by the subtitles
    window's record button, it shows its newest sentence and follows on. Its
    count keeps up with the sentences shown, and its Delete says why it
    cannot be used."""

    def test_opened_early_or_late_it_shows_and_follows_its_newest_sentence(self):
        steps = list(LISTENING_TO_ZOOM)
        gates = ["gate-%d" % i for i in range(3)]
        for gate, (first, last) in zip(gates + [None], [(1, 3), (4, 33), (34, 60), (61, 72)]):
            for n in range(first, last + 1):
                steps += said(n)
            if gate:
                steps.append({"wait_file": gate})
        home = meeting_home(steps, {"aiProvider": "openai"})
        gates = [os.path.join(home.root, gate) for gate in gates]
        driver = None
        try:
            driver = Driver(EXE, env=home.env).wait_ready()
            page = main_page(driver)
            meeting_id = driver.invoke("meeting_start")["ok"]["meetingId"]

            def stored(n):
                expect(lambda: len(driver.invoke("meeting_sentences", {"id": meeting_id}).get("ok", [])) == n,
                       "%d sentences to be filed" % n)

            def newest(n):
                driver.wait_for(NEWEST_IN_VIEW % n)

            # Opened at 3 sentences, which fit the view; then 30 more come.
            stored(3)
            page.click("nav button", "Cuộc họp")
            newest(3)
            open(gates[0], "w").close()
            newest(33)
            self.assertEqual(driver.execute(CHOSEN)[0], "đang họp · 33 câu")

            # Away on another tab while 27 more come; the record opened from the subtitles window.
            page.click("nav button", "Glossary")
            page.gone("[data-tab=meetings]")
            open(gates[1], "w").close()
            stored(60)
            self.assertEqual(driver.invoke("meeting_open_record"), {"ok": None})
            newest(60)
            open(gates[2], "w").close()
            newest(72)
            line, header, disabled, reason = driver.execute(CHOSEN)
            self.assertEqual((line, header.split(" · ")[1:]), ("đang họp · 72 câu", ["đang họp", "72 câu"]))
            self.assertEqual((disabled, reason), (True, "Cuộc họp này vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước"))
        finally:
            for gate in gates:
                open(gate, "a").close()
            if driver:
                driver.quit()
            home.cleanup()


# The meetings tab's rows: each one's source and, when it has one, its translation.
ROWS = """
return [...document.querySelectorAll('[data-tab=meetings] ol > li')].map((li) => [...li.querySelectorAll('p')].map((p) => p.textContent));
"""


class StoppedJustAfterTheLastWords(unittest.TestCase):
    """The user stops the meeting just after its last words, with the meetings
    tab open on it. Of the last two sentences the speech service translated
    one only in part and the other not at all: both go to the AI (the Claude
    tool) at the end, and their translations, stored after the end, show in
    the open tab without choosing the meeting again."""

    def test_the_last_sentences_are_translated_and_shown(self):
        home = meeting_home([*LISTENING_TO_ZOOM, *said(1),
                             {"out": {"type": "final", "seq": 2, "text": "§2 見積もりは金曜日までに送ります", "lang": "ja",
                                      "start": 5, "end": 7}},
                             {"out": {"type": "final", "seq": 3, "text": "§3 よろしくお願いします", "lang": "ja",
                                      "start": 8, "end": 9}},
                             {"out": {"type": "translation", "seq": 3, "text": "Rất mong", "done": False}}])
        # The Claude tool answers once the test lets it: after the meeting has ended.
        home.tool_scenarios({"claude": {"*": {"steps": [{"wait_file": "answer"}, {"echo": True}]}}})
        driver = None
        try:
            driver = Driver(EXE, env=home.env).wait_ready()
            page = main_page(driver)
            meeting_id = driver.invoke("meeting_start")["ok"]["meetingId"]
            page.click("nav button", "Cuộc họp")
            driver.wait_for(NEWEST_IN_VIEW % 3)
            self.assertEqual(driver.invoke("meeting_stop"), {"ok": None})
            expect(lambda: not driver.invoke("meeting_state")["ok"]["running"], "the meeting to end")
            driver.wait_for("return !document.querySelector('[data-tab=meetings] nav [aria-current=page]')"
                            ".textContent.includes('đang họp')")

            # Both go to the AI at the end, the one the service began among them.
            def asked():
                tasks = [(run["stdin"] or "").rpartition("<task")[2] for run in home.tool_runs() if run["tool"] == "claude"]
                return sorted(mark for mark in ("§2", "§3") if any(mark in task for task in tasks))
            expect(lambda: asked() == ["§2", "§3"], "the last two sentences to be sent to the AI", timeout=10)
            open(os.path.join(home.tools, "answer"), "w").close()

            def translations():
                rows = driver.invoke("meeting_sentences", {"id": meeting_id})["ok"]
                return [row["translation"] for row in rows]
            expect(lambda: None not in translations(), "the AI's translations to be stored")
            stored = translations()
            self.assertEqual(stored[0], "Tôi sẽ xác nhận việc đó (1)")
            self.assertIn("§3", stored[2])
            # The tab shows them, stored after the end, within its burst.
            driver.wait_for("const rows = (() => {%s})(); return rows.length === 3 && rows.every((r) => r.length === 2);"
                            % ROWS, timeout=5)
            self.assertEqual([row[1] for row in driver.execute(ROWS)], stored)
            self.assertEqual(driver.execute(CHOSEN)[0].split(" · ")[-1], "3 câu")
        finally:
            open(os.path.join(home.tools, "answer"), "a").close()
            if driver:
                driver.quit()
            home.cleanup()


class AListenerThatDies(unittest.TestCase):
    """A listener that ends by itself in the middle of a meeting: the meeting
    ends with the reason in its state and a warning in the log, and the
    subtitles window says that it stopped, and why, under its last lines."""

    def test_the_end_is_said(self):
        home = meeting_home([*LISTENING_TO_ZOOM, *said(1), {"exit": 3}])
        driver = None
        try:
            driver = Driver(EXE, env=home.env).wait_ready()
            driver.switch_to(driver.handles_by_label()["main"])
            driver.invoke("meeting_start")
            expect(lambda: not driver.invoke("meeting_state")["ok"]["running"], "the meeting to end")
            state = driver.invoke("meeting_state")["ok"]
            self.assertEqual(state["error"], "the listener stopped by itself: exit status 3")
            self.assertTrue(state["stoppedByError"])
            self.assertIn("[warning] the listener stopped by itself: exit status 3", app_log(home))
            driver.switch_to(driver.handles_by_label()["subtitles"])
            shown = """
const status = document.querySelector('[data-status-line]');
const box = document.querySelector('[aria-label="Bản dịch"]');
return [status && status.textContent, box && box.textContent];"""
            wanted = ["Phụ đề đã dừng vì có lỗi.the listener stopped by itself: exit status 3",
                      "Tôi sẽ xác nhận việc đó (1)"]
            wait_until(lambda: driver.execute(shown) == wanted)
            self.assertEqual(driver.execute(shown), wanted)
        finally:
            if driver:
                driver.quit()
            home.cleanup()


def heard(n, source, translation, done=True):
    """The listener's sentence n and the speech service's translation of it, whole (done) or begun."""
    return [{"out": {"type": "final", "seq": n, "text": source, "lang": "ja", "start": 2 * n, "end": 2 * n + 1.5}},
            {"out": {"type": "translation", "seq": n, "text": translation, "done": done}}]


# The subtitles window's lines: the translations, then the heard text.
SUBTITLE_LINES = """
const lines = (label) => [...(document.querySelector(`[aria-label="${label}"]`)?.querySelectorAll('p') ?? [])]
  .map((p) => p.textContent);
return [lines('Bản dịch'), lines('Lời gốc')];
"""

# The meetings tab's line for the chosen meeting in its list, or null.
CHOSEN_LINE = """
const line = document.querySelector('[data-tab=meetings] nav [aria-current=page] div:last-child');
return line && line.textContent;
"""


def assert_subtitle_lines(test, driver, translations, sources):
    """Waits for the subtitles window (the current window) to show these lines, and only these."""
    wait_until(lambda: driver.execute(SUBTITLE_LINES) == [translations, sources])
    test.assertEqual(driver.execute(SUBTITLE_LINES), [translations, sources])


class DeletedAndStartedAgain(unittest.TestCase):
    """The user ends a meeting, deletes it (the newest) from the meetings tab
    while the AI still translates one of its sentences, and starts another.
    The new meeting and its sentences have ids of their own: the subtitles
    window starts afresh with the new lines, the tab counts the new meeting's
    sentences only, and the deleted sentence's late translation lands
    nowhere, leaving the new meeting's first sentence as translated."""

    def test_the_next_meeting_is_its_own(self):
        old_sources = ["前回§1 先週の件ですが", "前回§2 見積もりを直しました", "前回§3 確認をお願いします"]
        new_sources = ["今回§1 新しい案件です", "今回§2 来週から始めます"]
        # The speech service only begins the first sentence's translation: the AI finishes it, once let.
        home = meeting_home([*LISTENING_TO_ZOOM, *(step for n, source in enumerate(old_sources, 1)
                                                   for step in heard(n, source, "Dòng cũ §%d" % n, done=n > 1))])
        home.tool_scenarios({"claude": {"*": {"steps": [{"wait_file": "answer"}, {"echo": True}]}}})
        driver = None
        try:
            driver = Driver(EXE, env=home.env).wait_ready()
            windows = driver.handles_by_label()
            page = main_page(driver)
            deleted_id = driver.invoke("meeting_start")["ok"]["meetingId"]
            page.click("nav button", "Cuộc họp")
            driver.wait_for(NEWEST_IN_VIEW % 3)
            driver.switch_to(windows["subtitles"])
            assert_subtitle_lines(self, driver, ["Dòng cũ §1", "Dòng cũ §2", "Dòng cũ §3"], old_sources)
            driver.switch_to(windows["main"])
            self.assertEqual(driver.invoke("meeting_stop"), {"ok": None})
            expect(lambda: not driver.invoke("meeting_state")["ok"]["running"], "the meeting to end")
            deleted = driver.invoke("meeting_sentences", {"id": deleted_id})["ok"]

            def asked():
                return any("前回§1" in (run["stdin"] or "").rpartition("<task")[2]
                           for run in home.tool_runs() if run["tool"] == "claude")
            expect(asked, "the first sentence to be sent to the AI")

            # Deleted from the tab, with its confirmation, while the AI answers.
            page.click("[data-tab=meetings] header button", "Xóa")
            driver.wait_for("return document.querySelector('[data-tab=meetings] header')?.textContent"
                            ".includes('Xóa cuộc họp này?')")
            page.click("[data-tab=meetings] header button", "Xóa")
            driver.wait_for("return document.body.textContent.includes('Chưa có cuộc họp nào')")
            self.assertEqual(driver.invoke("meetings_list"), {"ok": []})

            next_listener_plays(home, [*LISTENING_TO_ZOOM, *(step for n, source in enumerate(new_sources, 1)
                                                             for step in heard(n, source, "Dòng mới §%d" % n))])
            started_id = driver.invoke("meeting_start")["ok"]["meetingId"]

            def translations():
                return [row["translation"] for row in driver.invoke("meeting_sentences", {"id": started_id})["ok"]]
            expect(lambda: translations() == ["Dòng mới §1", "Dòng mới §2"], "the new meeting's translations")
            started = driver.invoke("meeting_sentences", {"id": started_id})["ok"]
            self.assertNotEqual(started_id, deleted_id)
            self.assertEqual({row["id"] for row in started} & {row["id"] for row in deleted}, set())
            driver.wait_for("return (() => {%s})() === 'đang họp · 2 câu'" % CHOSEN_LINE)
            driver.switch_to(windows["subtitles"])
            assert_subtitle_lines(self, driver, ["Dòng mới §1", "Dòng mới §2"], new_sources)
            driver.switch_to(windows["main"])

            # The deleted sentence's translation comes now.
            open(os.path.join(home.tools, "answer"), "w").close()
            gone = "sentence %d is no longer in the history: its translation is not stored" % deleted[0]["id"]
            expect(lambda: gone in app_log(home), "the late translation to be set aside")
            self.assertEqual(translations(), ["Dòng mới §1", "Dòng mới §2"])
            self.assertEqual(driver.execute("return (() => {%s})()" % CHOSEN_LINE), "đang họp · 2 câu")
        finally:
            open(os.path.join(home.tools, "answer"), "a").close()
            if driver:
                driver.quit()
            home.cleanup()


STILL_RECORDING = {"vi": "cuộc họp vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước",
                   "ja": "会議がまだ進行中です。先に会議字幕をオフにしてください"}


# Whether the Data settings' restore and wipe buttons are disabled, each with the reason beside it.
HELD = """return ['Khôi phục...', 'Xóa dữ liệu...'].every((name) => {
  const b = [...document.querySelectorAll('[data-tab=settings] button')].find((e) => e.textContent === name);
  return b && b.disabled && b.closest('[data-row]').querySelector('p')?.textContent === %s; })"""


class WipeOrRestoreDuringAMeeting(unittest.TestCase):
    """While a meeting is being recorded, the Settings page holds its wipe and
    restore with the reason beside them, and the commands refuse with it, the
    restore before any file is asked for; the meeting goes on and what it
    hears next is stored. Once it has ended, the wipe goes through."""

    def test_refused_until_the_meeting_ends(self):
        home = meeting_home([*LISTENING_TO_ZOOM, *said(1), {"wait_file": "refused"}, *said(2)])
        gate = os.path.join(home.root, "refused")
        driver = None
        try:
            driver = Driver(EXE, env=home.env).wait_ready()
            page = main_page(driver)
            page.click("nav button", "Cài đặt")
            page.click('[data-tab="settings"] nav button', "Dữ liệu")
            # A confirmation left open when the meeting starts closes.
            page.click('[data-tab="settings"] button', "Xóa dữ liệu...")
            driver.wait_for("return [...document.querySelectorAll('[data-tab=settings] button')]"
                            ".some((e) => e.textContent === 'Xác nhận xóa')")
            meeting_id = driver.invoke("meeting_start")["ok"]["meetingId"]

            def stored():
                answer = driver.invoke("meeting_sentences", {"id": meeting_id})
                return [row["translation"] for row in answer.get("ok", [])]
            expect(lambda: stored() == ["Tôi sẽ xác nhận việc đó (1)"], "the first sentence to be stored")

            # The wipe's confirmation has closed; both buttons are held, the reason beside each.
            reason = STILL_RECORDING["vi"][0].upper() + STILL_RECORDING["vi"][1:] + "."
            driver.wait_for(HELD % json.dumps(reason, ensure_ascii=False))
            # The commands refuse too, in either language; no file dialog comes first.
            for language in ("vi", "ja"):
                settings = driver.invoke("settings_get")["ok"]
                self.assertIn("ok", driver.invoke("settings_set", {"value": {**settings, "language": language}}))
                for command in ("data_wipe", "data_restore"):
                    with self.subTest(command=command, language=language):
                        self.assertEqual(driver.invoke(command), {"err": STILL_RECORDING[language]})
            settings = driver.invoke("settings_get")["ok"]
            self.assertIn("ok", driver.invoke("settings_set", {"value": {**settings, "language": "vi"}}))

            self.assertTrue(driver.invoke("meeting_state")["ok"]["running"])
            open(gate, "w").close()
            expect(lambda: stored() == ["Tôi sẽ xác nhận việc đó (1)", "Tôi sẽ xác nhận việc đó (2)"],
                   "the sentence heard after the refusals to be stored")

            self.assertEqual(driver.invoke("meeting_stop"), {"ok": None})
            expect(lambda: not driver.invoke("meeting_state")["ok"]["running"], "the meeting to end")
            page.click('[data-tab="settings"] button', "Xóa dữ liệu...")
            page.click('[data-tab="settings"] button', "Xác nhận xóa")
            driver.wait_for("return [...document.querySelectorAll('[role=status]')].some((e) => e.textContent === %s)"
                            % json.dumps("Đã xóa toàn bộ dữ liệu", ensure_ascii=False))
            self.assertEqual(driver.invoke("meetings_list"), {"ok": []})
        finally:
            open(gate, "a").close()
            if driver:
                driver.quit()
            home.cleanup()


def files_holding(folder, texts):
    """The files under `folder`, by their path in it, whose bytes hold any of `texts`."""
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                data = f.read()
            if any(text.encode("utf-8") in data for text in texts):
                found.append(os.path.relpath(path, folder))
    return sorted(found)


class AWipeLeavesNoTextOnTheDisk(unittest.TestCase):
    """Once the wipe has answered, no file in the data folder holds a word of
    the meeting it wiped: not the database, not its write-ahead log."""

    def test_the_wiped_sentences_are_in_no_file(self):
        home = meeting_home([*LISTENING_TO_ZOOM, *said(1), *said(2), *said(3)])
        # Each sentence and each translation holds one of these.
        marks = ("その件は社内で確認します", "Tôi sẽ xác nhận việc đó")
        driver = None
        try:
            driver = Driver(EXE, env=home.env).wait_ready()
            driver.switch_to(driver.handles_by_label()["main"])
            meeting_id = driver.invoke("meeting_start")["ok"]["meetingId"]

            def translations():
                return [row["translation"] for row in driver.invoke("meeting_sentences", {"id": meeting_id})["ok"]]
            expect(lambda: translations() == ["Tôi sẽ xác nhận việc đó (%d)" % n for n in (1, 2, 3)],
                   "the three sentences to be stored with their translations")
            self.assertEqual(driver.invoke("meeting_stop"), {"ok": None})
            expect(lambda: not driver.invoke("meeting_state")["ok"]["running"], "the meeting to end")
            self.assertTrue(files_holding(home.data_dir, marks), "the meeting is on the disk before the wipe")

            self.assertEqual(driver.invoke("data_wipe"), {"ok": None})
            self.assertEqual(files_holding(home.data_dir, marks), [])
        finally:
            if driver:
                driver.quit()
            home.cleanup()


# The subtitles window's status dot, its status line (or null) and whether its pause button can be pressed.
SUBTITLES_STATUS = """
const line = document.querySelector('[data-status-line]');
return [document.querySelector('[data-dot]').getAttribute('data-dot'), line && line.textContent,
        !document.querySelector('button[title="Tạm dừng"]').disabled];
"""


class StoppedByTheUserAfterAnError(unittest.TestCase):
    """The listener reports an error and goes on listening; later the user
    stops the meeting. The state keeps the error but says the listening did
    not end because of it, and the subtitles window shows its last lines with
    no notice of a failure under them, its dot grey."""

    def test_the_stop_is_not_taken_for_a_failure(self):
        home = meeting_home([*LISTENING_TO_ZOOM, *said(1), {"out": {"type": "error", "message": "kết nối chập chờn"}},
                             *said(2), *said(3)])
        driver = None
        try:
            driver = Driver(EXE, env=home.env).wait_ready()
            windows = driver.handles_by_label()
            driver.switch_to(windows["main"])
            meeting_id = driver.invoke("meeting_start")["ok"]["meetingId"]
            translations = ["Tôi sẽ xác nhận việc đó (%d)" % n for n in (1, 2, 3)]
            expect(lambda: [row["translation"] for row in driver.invoke("meeting_sentences", {"id": meeting_id})["ok"]]
                   == translations, "the three sentences to be stored with their translations")
            self.assertEqual(driver.invoke("meeting_state")["ok"]["error"], "kết nối chập chờn")
            self.assertEqual(driver.invoke("meeting_stop"), {"ok": None})
            expect(lambda: not driver.invoke("meeting_state")["ok"]["running"], "the meeting to end")
            state = driver.invoke("meeting_state")["ok"]
            self.assertEqual((state["error"], state["stoppedByError"]), ("kết nối chập chờn", False))
            self.assertEqual(list(state)[-1], "stoppedByError")

            driver.switch_to(windows["subtitles"])
            # The page has the ended state once its pause button cannot be pressed.
            driver.wait_for("return !(() => {%s})()[2]" % SUBTITLES_STATUS)
            self.assertEqual(driver.execute(SUBTITLES_STATUS), ["#8a8f99", None, False])
            assert_subtitle_lines(self, driver, translations, [said(n)[0]["out"]["text"] for n in (1, 2, 3)])
        finally:
            if driver:
                driver.quit()
            home.cleanup()


# The centre of the subtitles page's status dot, in whole pixels of its window.
DOT_CENTRE = """
const r = document.querySelector('[data-dot]').getBoundingClientRect();
return [Math.floor(r.x + r.width / 2), Math.floor(r.y + r.height / 2)];
"""

# The dot's colours: a meeting an error stopped, and one connecting.
RED_DOT, GREY_DOT = (0xff, 0x4d, 0x4f), (0x8a, 0x8f, 0x99)


# Records what the subtitles page shows each time its window becomes visible.
SHOWN_WITH = """
window.__shownWith = [];
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible') return;
  const said = document.querySelector('[data-notice] p, [data-status-line]');
  window.__shownWith.push(said && said.textContent);
});
"""


class TheStripComesUpAtItsSize(unittest.TestCase):
    """The subtitles strip comes up at the size it keeps: the height its
    notices need is measured at the strip's width before it maps. Japanese
    notices break between any two characters: measured in a page laid out at
    no width, they would ask for a taller strip, which would come up at that
    height and shrink back once the page was laid out at its width."""

    @contextlib.contextmanager
    def first_line_shown(self, steps, settings=None):
        """The program on a meeting home of `steps`, a meeting started and its
        first line shown in the strip; every geometry of the strip followed
        from the program's start. Gives the watch and the home."""
        home = meeting_home(steps, settings)
        driver = None
        try:
            with x11.Geometries() as watch:
                driver = Driver(EXE, env=home.env).wait_ready()
                windows = driver.handles_by_label()
                driver.switch_to(windows["main"])
                driver.invoke("meeting_start")
                driver.switch_to(windows["subtitles"])
                driver.wait_for("return document.body.textContent.includes('§1')")
                yield driver, watch, home
        finally:
            if driver:
                driver.quit()
            home.cleanup()

    def test_in_japanese_it_keeps_its_place_and_size_from_its_map_on(self):
        with self.first_line_shown([*LISTENING_TO_ZOOM, *said(1)], {"language": "ja"}) as (_, watch, _home):
            self.assertEqual(watch.strip_shown(), [(0, 96, 149)])

    def test_grown_for_a_notice_it_keeps_its_bottom_edge_and_centre_at_every_step(self):
        # The listener dies once the strip has settled: the notice under the
        # last lines makes the strip grow. Its place and size change in one
        # request, never at its new place with its old size.
        steps = [*LISTENING_TO_ZOOM, *said(1), {"wait_file": "die"}, {"exit": 3}]
        with self.first_line_shown(steps) as (driver, watch, home):
            self.assertTrue(wait_until(lambda: watch.strip_shown()[-1:] == [(0, 96, 149)]), watch.strip_shown())
            open(os.path.join(home.root, "die"), "w").close()
            driver.wait_for("return !!document.querySelector('[data-status-line]')")
            self.assertTrue(wait_until(lambda: watch.strip_shown()[-1][2] > 149), watch.strip_shown())
            self.assertEqual({shown[:2] for shown in watch.strip_shown()}, {(0, 96)}, watch.strip_shown())

    def test_shown_again_for_a_new_meeting_it_comes_up_at_that_meetings_size_with_its_content(self):
        # A meeting its listener ends: the strip grows for the notice and
        # keeps it, its dot red. The user closes the strip and starts the next
        # meeting, whose listener has not answered yet.
        with self.first_line_shown([*LISTENING_TO_ZOOM, *said(1), {"exit": 3}]) as (driver, watch, home):
            driver.wait_for("return !!document.querySelector('[data-status-line]')")
            self.assertTrue(wait_until(lambda: watch.strip_maps()[-1][-1][2] > 149), watch.strip_maps())
            strip = next(iter(watch.see_through()))
            dot = driver.execute(DOT_CENTRE)
            driver.execute(SHOWN_WITH)
            driver.execute("document.querySelector('[aria-label=\"Tắt phụ đề\"]').click()")
            self.assertTrue(wait_until(lambda: subtitles_strip() is None))
            next_listener_plays(home, [])
            # The dot's pixel from the strip's map on, until the new meeting's grey dot is drawn.
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                read = pool.submit(x11.pixels_from_map, strip, *dot, lambda p: p == GREY_DOT)
                driver.switch_to(driver.handles_by_label()["main"])
                driver.invoke("meeting_start")
                colours = read.result()
            self.assertTrue(wait_until(lambda: len(watch.strip_maps()) == 2), watch.strip_maps())
            driver.switch_to(driver.handles_by_label()["subtitles"])
            driver.wait_for("return window.__shownWith.length > 0")
            # It maps at the new meeting's size, in the place the last one kept;
            # its page has the new meeting's notice by then, and the last
            # meeting's pixels never show.
            self.assertEqual((watch.strip_maps()[1], driver.execute("return window.__shownWith"),
                              RED_DOT in colours, colours[-1]),
                             ([(0, 96, 149)], ["Đang kết nối tới Soniox…"], False, GREY_DOT), colours)


class NoListener(unittest.TestCase):
    """A copy of the executable without its resources folder has no listener."""

    def test_start_explains(self):
        home = Home()
        try:
            exe = copy_program(os.path.join(home.root, "bin-copy"))
            os.makedirs(home.config_dir, exist_ok=True)
            with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
                json.dump({"onboarded": True, "meetingSubtitles": True}, f)
            driver = Driver(exe, env=home.env).wait_ready()
            try:
                self.assertEqual(driver.invoke("meeting_available"), {"ok": False})
                self.assertEqual(driver.invoke("meeting_start"),
                                 {"err": "this build of Sorvane does not include the meeting listener"})
                state = driver.invoke("meeting_state")["ok"]
                self.assertEqual((state["running"], state["error"]),
                                 (False, "this build of Sorvane does not include the meeting listener"))
            finally:
                driver.quit()
        finally:
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
