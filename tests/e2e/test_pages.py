"""The first-run guide and the main window walked through the real executable:
clicks and typed keys in the pages, the key in the test keyring, the test
translations answered by the stand-in server and the fake claude, and what
lands in settings.json and history.db."""
import json
import os
import sqlite3
import subprocess
import time
import unittest

from harness import EXE, FIXTURES, App, Home, scaled, wait_until
from test_http_api import StandIn, anthropic_text
from test_shell import FakeService, bus_call
from webdriver import Driver
import x11

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Clicks the first element matching the selector whose text holds the given text; true when one was found.
# A window may come up with a frame of its page's first render from its
# document (marked data-frame), whose controls do nothing until the page's own
# render takes its place: what the tests wait for and click is the page's.
CLICK_TEXT = """
    const [selector, text] = arguments;
    const hit = [...document.querySelectorAll(selector)].find(e => e.textContent.includes(text) && !e.disabled && !e.closest('[data-frame]'));
    if (hit) hit.click();
    return !!hit;
"""


class Page:
    """Finding, clicking and typing in the current window's page."""

    def __init__(self, driver):
        self.d = driver

    def wait(self, selector, timeout=15):
        return self.d.wait_for("return [...document.querySelectorAll(%s)].some(e => !e.closest('[data-frame]'))"
                               % json.dumps(selector), timeout)

    def gone(self, selector, timeout=15):
        return self.d.wait_for("return !document.querySelector(%s)" % json.dumps(selector), timeout)

    def click(self, selector, text=""):
        """Waits for a matching enabled element holding `text`, then clicks it."""
        deadline = time.monotonic() + scaled(15)
        while not self.d.execute(CLICK_TEXT, selector, text):
            if time.monotonic() > deadline:
                raise TimeoutError("waited %.0f s for an enabled %s holding %r to click" % (scaled(15), selector, text))
            time.sleep(0.1)

    def type(self, selector, text):
        """Types into the element with real key events, as a user would."""
        self.wait(selector)
        found = self.d.cmd("POST", "/element", {"using": "css selector", "value": selector})[ELEMENT]
        # What was there is selected and goes with a Backspace, as a user would remove it.
        self.d.execute("arguments[0].focus(); arguments[0].select();", {ELEMENT: found})
        self.d.cmd("POST", "/element/%s/value" % found, {"text": "\ue003" + text})

    def text(self, selector):
        return self.d.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                              selector)


def anthropic_answer(text):
    return {"status": 200, "events": [
        {"type": "message_start", "message": {"usage": {"input_tokens": 9}}},
        anthropic_text("<translation>" + text + "</translation>"),
        {"type": "message_delta", "usage": {"output_tokens": 3}}, {"type": "message_stop"}]}


def read_settings(home):
    path = os.path.join(home.config_dir, "settings.json")
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def stored_secret(home, name):
    out = subprocess.run(["secret-tool", "lookup", "service", "Sorvane", "username", name],
                         capture_output=True, text=True, env=home.env)
    return out.stdout


class FirstRunGuide(unittest.TestCase):
    """A fresh home: the guide is the first page, the own-key way to the tray."""

    def setUp(self):
        self.server = StandIn()
        self.home = Home()
        self.home.keyring()
        self.home.env["SORVANE_TEST_API_ORIGINS"] = "anthropic=" + self.server.origin
        self.notices = FakeService("fake_notifications.py", self.home.env)
        self.assertTrue(wait_until(lambda: bus_call(self.home.env, "org.freedesktop.Notifications",
                                                    "/org/freedesktop/Notifications",
                                                    "org.freedesktop.Notifications.GetCapabilities").returncode == 0))
        self.driver = Driver(EXE, env=self.home.env).wait_ready()
        self.page = Page(self.driver)

    def tearDown(self):
        self.driver.quit()
        self.notices.stop()
        self.server.stop()
        self.home.cleanup()

    def test_own_key_way_to_the_ready_step_and_finish(self):
        page, home = self.page, self.home
        page.wait('[data-page="Onboarding"][data-step="choose"]')
        self.assertEqual(len(x11.wait_mapped("Sorvane")), 1, "a fresh install shows the guide's window")

        # The language switch is written at once and the guide follows it.
        page.click('[role="radio"]', "日本語")
        self.assertTrue(wait_until(lambda: read_settings(home).get("language") == "ja"))
        page.click('[role="radio"]', "Tiếng Việt")
        self.assertTrue(wait_until(lambda: read_settings(home).get("language") == "vi"))
        page.wait('[data-page="Onboarding"][data-step="choose"]')

        page.click("button", "Dùng API key của bạn")
        page.wait('[data-step="apikey"] input[type="password"]')
        self.assertIn("Claude", self.driver.execute(
            "return document.querySelector('[role=tab][aria-selected=true]').textContent"))

        key = "sk-ant-guide-1"
        self.server.queue(anthropic_answer("Xin chào"))
        page.type('input[type="password"]', "  " + key + "  ")
        page.click('[data-step="apikey"] form button[type="submit"]')
        page.wait('[data-test="ok"]', timeout=20)
        self.assertIn("Dịch thử thành công", page.text('[data-test="ok"]'))

        # The key went to the keyring (trimmed), and nowhere else: not the page, not the settings.
        self.assertEqual(stored_secret(home, "anthropic-api-key"), key)
        self.assertEqual(self.driver.execute("return document.querySelector('input[type=password]').value"), "")
        self.assertNotIn(key, self.driver.execute("return document.documentElement.outerHTML"))
        self.assertTrue(wait_until(lambda: read_settings(home).get("aiProvider") == "anthropic"))
        with open(os.path.join(home.config_dir, "settings.json"), encoding="utf-8") as f:
            self.assertNotIn(key, f.read())
        sent = [r for r in self.server.requests() if r["path"] == "/v1/messages"]
        self.assertEqual(len(sent), 1, sent)
        self.assertIn(["x-api-key", key], sent[0]["headers"])
        self.assertEqual(json.loads(sent[0]["body"])["model"], "claude-sonnet-5-5")

        page.click("footer button", "Tiếp tục")
        page.wait('[data-page="Onboarding"][data-step="ready"]')
        self.assertFalse(read_settings(home).get("onboarded", False))
        page.click("footer button", "Bắt đầu dùng")
        self.assertTrue(wait_until(lambda: read_settings(home).get("onboarded") is True))
        # Once set up, the window goes to the tray with its notice and holds the main page.
        self.assertTrue(wait_until(lambda: not x11.mapped_windows("Sorvane")), "finishing hides the window")
        self.assertTrue(wait_until(lambda: len(self.notices.entries()) == 1))
        self.assertEqual(self.notices.entries()[0]["app_name"], "Sorvane")
        page.wait('[data-page="MainWindow"]')

        # "Xem lại" brings the guide back; the stored key is tested at once, without typing it again.
        page.click("nav button", "Cài đặt")
        page.click('[data-tab="settings"] nav button', "Chung")
        page.click('[data-tab="settings"] button', "Xem lại")
        page.wait('[data-page="Onboarding"][data-step="choose"]')
        self.assertTrue(wait_until(lambda: read_settings(home).get("onboarded") is False))
        self.server.queue(anthropic_answer("Xin chào"))
        page.click("button", "Dùng API key của bạn")
        page.wait('[data-test="ok"]', timeout=20)
        self.assertIn("đã lưu", self.driver.execute(
            "return document.querySelector('input[type=password]').placeholder"))
        self.assertEqual(len([r for r in self.server.requests() if r["path"] == "/v1/messages"]), 2)


class LongGlossary(unittest.TestCase):
    """A glossary of 400 terms in the real engine, whose keyboard scroll is
    animated: the keys move the list by whole steps, also up from its end,
    where rows drawn above the view are measured as it goes."""

    def test_the_keys_scroll_a_page_up_from_the_end(self):
        home = Home()
        driver = None
        try:
            os.makedirs(home.config_dir, exist_ok=True)
            with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
                json.dump({"onboarded": True, "language": "vi"}, f)
            driver = Driver(EXE, env=home.env).wait_ready()
            page = Page(driver)
            page.wait('[data-page="MainWindow"]')
            driver.execute_async("""
                const done = arguments[arguments.length - 1];
                (async () => {
                  for (let i = 0; i < 400; i++) {
                    const note = i % 7 ? "" : "dòng một\\ndòng hai";
                    await window.__SORVANE_IPC__.invoke("glossary_add", {ja: "承認" + i, vi: "phê duyệt " + i, note, kind: "term"});
                  }
                })().then(() => done(null));""")
            page.click("nav button", "Cài đặt")
            page.click("nav button", "Glossary")
            page.wait('[data-glossary-row] td:nth-child(3)')
            box = "document.querySelector('[data-tab=glossary] table').parentElement"
            # Keys go to the list once it is clicked, as a user's would.
            rows = driver.cmd("POST", "/element", {"using": "css selector", "value": "[data-glossary-row] td[lang=ja]"})[ELEMENT]
            driver.cmd("POST", "/element/%s/click" % rows, {})
            target = driver.cmd("POST", "/element", {"using": "css selector", "value": "[data-tab=glossary] div:has(> table)"})[ELEMENT]
            keys = lambda text: driver.cmd("POST", "/element/%s/value" % target, {"text": text})
            keys("\ue010")  # End
            driver.wait_for("const b = %s; return b.scrollTop > 0 && b.scrollTop + b.clientHeight >= b.scrollHeight - 1 "
                            "&& [...b.querySelectorAll('td[lang=ja]')].some((td) => td.textContent === '承認0')" % box)
            # Each page up moves most of a view, as the engine's own step would.
            for _ in range(3):
                was = driver.execute("const b = %s; return [b.scrollTop, b.clientHeight - b.querySelector('thead').offsetHeight];" % box)
                keys("\ue00e")  # PageUp
                driver.wait_for("return %s.scrollTop <= %f" % (box, was[0] - 0.75 * was[1]))
        finally:
            if driver:
                driver.quit()
            home.cleanup()


class MainWindowPages(unittest.TestCase):
    """A set-up home with a Claude API key: the settings, the AI section, the glossary and the writing tab."""

    @classmethod
    def setUpClass(cls):
        cls.server = StandIn()
        cls.home = Home()
        cls.home.keyring((("anthropic-api-key", "sk-ant-main"),))
        cls.home.env["SORVANE_TEST_API_ORIGINS"] = "gemini=" + cls.server.origin
        # Sign-in pages go to a recording xdg-open.
        cls.fakes = os.path.join(cls.home.root, "fake-programs")
        os.makedirs(cls.fakes)
        for name in ("xdg-open", "x-terminal-emulator"):
            os.symlink(os.path.join(FIXTURES, "shell", "bin", "record-argv"), os.path.join(cls.fakes, name))
        cls.home.env["PATH"] = cls.fakes + ":" + cls.home.env["PATH"]
        cls.home.env["SORVANE_FAKE_DIR"] = cls.fakes
        cls.home.env.pop("BROWSER", None)  # the machine's browser is never run
        os.makedirs(cls.home.config_dir, exist_ok=True)
        team = os.path.join(cls.home.root, "team.yaml")
        with open(team, "w", encoding="utf-8") as f:
            f.write('project: "<i>Atlas</i>"\nterms:\n  - ja: 仕様\n    vi: "<img src=x onerror=alert(1)>đặc tả"\n'
                    '    note: "<b>chung</b>"\n')
        with open(os.path.join(cls.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "language": "vi", "aiProvider": "anthropic", "glossaryPath": team}, f)
        cls.driver = Driver(EXE, env=cls.home.env).wait_ready()
        cls.page = Page(cls.driver)
        cls.page.wait('[data-page="MainWindow"]')

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        cls.home.cleanup()

    def tab(self, name, selector):
        self.page.click('nav button', name)
        self.page.wait(selector)

    def history(self):
        return sqlite3.connect(os.path.join(self.home.data_dir, "history.db"))

    def test_settings_search_finds_a_row_without_its_accents(self):
        page = self.page
        self.tab("Cài đặt", '[data-tab="settings"]')
        page.type('input[type="search"]', "ung dung bi chan")
        page.wait("[data-results] [data-row]")
        rows = self.driver.execute("return [...document.querySelectorAll('[data-results] [data-row]')]"
                                   ".map(r => r.textContent)")
        self.assertTrue(any("Ứng dụng bị chặn" in r for r in rows), rows)
        page.type('input[type="search"]', "zzqx")
        page.wait("[data-results]")
        self.driver.wait_for("return document.body.textContent.includes('Không có mục cài đặt nào khớp.')")
        page.type('input[type="search"]', "")
        page.gone("[data-results]")

    def test_ai_section_shows_the_key_route_and_tests_claude(self):
        page = self.page
        self.tab("Cài đặt", '[data-tab="settings"]')
        page.click('[data-tab="settings"] nav button', "AI dịch")
        page.wait("[data-ai-connections]")
        self.assertIn("Claude API · ", page.text("[data-route]"))
        self.driver.wait_for("return document.querySelector('[data-card=anthropic] [data-status]')"
                             ".textContent === 'Đã có API key'")
        self.assertEqual(self.driver.execute(
            "return document.querySelector('[data-card=openai] [data-status]').textContent"), "Chưa có API key")

        # The Claude card: the fake tool is there and signed in; its test translation answers.
        before = len(self.home.tool_runs())
        page.click('[data-card="claude"] button[aria-expanded]')
        page.click('[data-card="claude"] button', "Kiểm tra và dịch thử")
        page.wait('[data-card="claude"] [data-steps] [data-step="2"][data-state="ok"]', timeout=30)
        runs = self.home.tool_runs()[before:]
        self.assertTrue(any(r["tool"] == "claude" and "--version" not in r["argv"] for r in runs), runs)

    def test_a_key_saved_in_its_card_is_in_the_keyring_and_tested(self):
        page, d = self.page, self.driver
        self.tab("Cài đặt", '[data-tab="settings"]')
        page.click('[data-tab="settings"] nav button', "AI dịch")
        card = '[data-card="gemini"]'
        page.click(card + " button[aria-expanded=false]")
        key = "AIza-card-key-1"
        page.type(card + ' input[type="password"]', key)
        page.click(card + ' form button[type="submit"]')
        d.wait_for("return document.querySelector('%s [data-status]').textContent === 'Đã có API key'" % card)
        self.assertEqual(stored_secret(self.home, "gemini-api-key"), key)
        with open(os.path.join(self.home.config_dir, "settings.json"), encoding="utf-8") as f:
            self.assertNotIn(key, f.read())
        self.assertNotIn(key, d.execute("return document.documentElement.outerHTML"))

        # The model list is asked for first (the stand-in refuses it: the default model stays offered).
        self.assertTrue(wait_until(lambda: any("/models" in r["path"] for r in self.server.requests())))
        self.server.queue({"status": 200, "events": [
            {"candidates": [{"content": {"parts": [{"text": "<translation>Xin chào</translation>"}]},
                             "finishReason": "STOP"}]}]})
        page.click(card + " button", "Dịch thử")
        page.wait(card + ' [data-test-outcome="ok"]', timeout=20)
        self.assertIn("Chữ đầu tiên sau", page.text(card + ' [data-test-outcome="ok"]'))
        sent = [r for r in self.server.requests() if ":streamGenerateContent" in r["path"]]
        self.assertEqual(len(sent), 1, [r["path"] for r in self.server.requests()])
        self.assertIn(["x-goog-api-key", key], [[k.lower(), v] for k, v in sent[0]["headers"]])

    def test_claude_check_signs_in_with_a_pasted_code(self):
        page, home = self.page, self.home
        # The tool opens a page of its own (with its local callback) and prints another.
        opens = "https://claude.ai/oauth/authorize?code=true&state=s&redirect_uri=http%3A%2F%2Flocalhost%3A45454%2Fcallback"
        home.tool_scenarios({"claude": {
            "auth status": {"stdout": '{"loggedIn": false}', "when_file": "signed-in",
                            "then_stdout": '{"loggedIn": true}'},
            "auth login": {"steps": [{"browser": opens},
                                     {"line": "Visit https://claude.ai/oauth?code=abc&state=s to sign in"},
                                     {"raw": "Paste code here if prompted > "}],
                           "read_code": True, "touch": "signed-in", "hang": True}}})
        try:
            self.tab("Glossary", '[data-tab="glossary"]')  # the settings page starts afresh
            self.tab("Cài đặt", '[data-tab="settings"]')
            page.click('[data-tab="settings"] nav button', "AI dịch")
            card = '[data-card="claude"]'
            page.click(card + " button[aria-expanded=false]")
            page.click(card + " button", "Thiết lập Claude")
            page.wait(card + " [data-login-code] input")
            # The tool's own opening reached the browser through the executable; reopening opens the same page.
            opened = os.path.join(self.fakes, "xdg-open.args")
            self.assertTrue(wait_until(lambda: os.path.exists(opened)), "the tool's page was not opened")
            with open(opened, encoding="utf-8") as f:
                self.assertEqual(f.read(), opens + "\0")
            os.remove(opened)
            page.click(card + " [data-login-code] button", "Mở lại trang đăng nhập")
            self.assertTrue(wait_until(lambda: os.path.exists(opened)), "the sign-in page was not reopened")
            with open(opened, encoding="utf-8") as f:
                self.assertEqual(f.read(), opens + "\0")
            page.type(card + " [data-login-code] input", " the-code ")
            page.click(card + " [data-login-code] button[type=submit]")
            page.wait(card + ' [data-steps] [data-step="2"][data-state="ok"]', timeout=30)
            self.assertEqual(self.driver.execute(
                "return document.querySelector('%s [data-step=\"1\"]').dataset.state" % card), "ok")
            with open(os.path.join(home.tools, "code.txt"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "the-code\n")
        finally:
            os.remove(os.path.join(home.tools, "scenarios.json"))

    def test_glossary_term_added_edited_and_deleted_in_history(self):
        page, d = self.page, self.driver
        self.tab("Glossary", '[data-tab="glossary"]')
        form = 'form[aria-label="Thêm vào glossary"]'
        page.type(form + " input[lang=ja]", "見積もり")
        page.type(form + " input[lang=vi]", "báo giá <b>x</b>")
        page.click(form + ' button[type="submit"]')
        page.wait("[data-glossary-row]")

        def terms():
            with self.history() as db:
                return db.execute("SELECT id, ja, vi, note FROM glossary_terms ORDER BY id").fetchall()

        self.assertTrue(wait_until(lambda: len(terms()) == 1))
        # The team file's rows sit beside it; the markup in them is shown as text.
        d.wait_for("return document.body.textContent.includes('<img src=x onerror=alert(1)>đặc tả')")
        self.assertTrue(d.execute("return document.body.textContent.includes('<i>Atlas</i>')"))
        self.assertTrue(d.execute("return document.body.textContent.includes('<b>chung</b>')"))
        self.assertEqual(d.execute("return [...document.querySelectorAll('[data-tab=glossary] :is(img, i, [onerror])')]"
                                   ".map(e => e.outerHTML)"), [])
        row_id, ja, vi, note = terms()[0]
        self.assertEqual((ja, vi, note), ("見積もり", "báo giá <b>x</b>", ""))
        # Typed markup is shown as text.
        self.assertEqual(d.execute("return document.querySelectorAll('[data-glossary-row] b').length"), 0)

        row = '[data-glossary-row="%s"]' % row_id
        page.click(row + " button[aria-label='Sửa']")
        page.type(row + " td[lang=vi] input", "bảng báo giá")
        page.click(row + " button[aria-label='Lưu']")
        self.assertTrue(wait_until(lambda: terms() and terms()[0][2] == "bảng báo giá"), terms())
        d.wait_for("return !document.querySelector('%s input')" % row.replace("'", "\\'"))
        self.assertIn("bảng báo giá", page.text(row))

        page.click(row + " button[aria-label='Xóa']")
        self.assertTrue(wait_until(lambda: terms() == []))
        page.gone(row)

    def test_language_switch_reaches_the_settings_and_the_page(self):
        page, d = self.page, self.driver
        self.tab("Cài đặt", '[data-tab="settings"]')
        page.click('[data-tab="settings"] nav button', "Chung")
        try:
            page.click('[data-tab="settings"] [role="radio"]', "日本語")
            self.assertTrue(wait_until(lambda: read_settings(self.home).get("language") == "ja"))
            d.wait_for("return [...document.querySelectorAll('nav button')].some(b => b.textContent === '用語集')")
        finally:
            page.click('[data-tab="settings"] [role="radio"]', "Tiếng Việt")
            self.assertTrue(wait_until(lambda: read_settings(self.home).get("language") == "vi"))

    def test_wipe_only_after_confirming(self):
        page, d = self.page, self.driver
        self.assertIn("ok", d.invoke("glossary_add", {"ja": "納期", "vi": "hạn giao", "note": "", "kind": "term"}))

        def count():
            with self.history() as db:
                return db.execute("SELECT COUNT(*) FROM glossary_terms").fetchone()[0]

        before = count()
        self.assertGreaterEqual(before, 1)
        self.tab("Cài đặt", '[data-tab="settings"]')
        page.click('[data-tab="settings"] nav button', "Dữ liệu")
        page.click('[data-tab="settings"] button', "Xóa dữ liệu...")
        page.click('[data-tab="settings"] button', "Hủy")
        page.wait('[data-tab="settings"] button.text-bad')
        self.assertEqual(count(), before, "nothing goes before the user confirms")
        page.click('[data-tab="settings"] button', "Xóa dữ liệu...")
        page.click('[data-tab="settings"] button', "Xác nhận xóa")
        self.assertTrue(wait_until(lambda: count() == 0))
        self.assertTrue(read_settings(self.home).get("onboarded"), "the settings are kept")

    def test_writing_tab_shows_the_stored_reviews(self):
        now = int(time.time() * 1000)
        with self.history() as db:
            db.executemany("INSERT INTO messages (thread_id, direction, source, result, created_at, verdict)"
                           " VALUES (1, 'review_vi', ?, '', ?, ?)",
                           [("câu một", now, "ok"), ("câu hai", now, "issues"), ("câu ba", now, "ok")])
        self.tab("Kỹ năng viết", '[data-tab="writing"]')
        page = self.page
        page.wait('[data-tab="writing"] [data-figure="0"]')
        self.assertIn("3", page.text('[data-figure="0"]'))
        self.assertIn("67%", page.text('[data-figure="1"]'))


# The texts of the page whose Latin letters are drawn all one width: a row of
# "i" as wide as a row of "M" in the text's own font (code, in the monospaced
# stack, is meant to be).
FIXED_WIDTH_TEXTS = """
const out = [];
for (const el of document.querySelectorAll('body *')) {
  const own = [...el.childNodes].some(n => n.nodeType === Node.TEXT_NODE && n.data.trim() !== '');
  if (!own || el.closest('svg') || /monospace/.test(getComputedStyle(el).fontFamily) || !el.checkVisibility()) continue;
  const probe = document.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre';
  el.append(probe);
  probe.textContent = 'iiiiiiiiii';
  const narrow = probe.getBoundingClientRect().width;
  probe.textContent = 'MMMMMMMMMM';
  const wide = probe.getBoundingClientRect().width;
  probe.remove();
  if (Math.abs(wide - narrow) < 0.5) out.push(el.textContent.trim().slice(0, 40) + ' (' + getComputedStyle(el).fontFamily + ')');
}
return out;
"""


class PageStart(unittest.TestCase):
    """Each window's document comes with what its page's first render needs:
    the settings and the desktop session's facts as their commands answer."""

    def test_every_window_gets_the_settings_and_facts(self):
        home = Home()
        os.makedirs(home.config_dir, exist_ok=True)
        with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "language": "ja", "theme": "dark", "meetingSubtitles": True}, f)
        driver = Driver(EXE, env=home.env).wait_ready()
        try:
            for label, handle in driver.handles_by_label().items():
                with self.subTest(window=label):
                    driver.switch_to(handle)
                    start = driver.execute("return JSON.parse(document.getElementById('page-start').textContent)")
                    self.assertEqual(start["settings"], driver.invoke("settings_get")["ok"])
                    self.assertEqual(start["platform"], driver.invoke("platform_info")["ok"])
                    if label == "subtitles":
                        # Its own colours over a transparent document, from its
                        # document on and after its page's first render.
                        driver.wait_for("return !!document.querySelector('[data-page=\"SubtitlesWindow\"]')")
                        root = driver.execute("const r = document.documentElement;"
                                              "return [r.getAttribute('data-theme'), getComputedStyle(r).backgroundColor]")
                        self.assertEqual(root, [None, "rgba(0, 0, 0, 0)"])
                    else:
                        self.assertEqual(driver.execute("return document.documentElement.dataset.theme"), "dark")
        finally:
            driver.quit()
            home.cleanup()


class FirstFrame(unittest.TestCase):
    """From its first frame on screen the main window shows its page's
    background, never an unpainted window (black on a bare X server)."""

    def test_the_window_is_in_its_page_colour_from_its_map(self):
        for settings in ({"language": "ja", "theme": "light"},
                         {"onboarded": True, "language": "vi", "theme": "dark"}):
            with self.subTest(**settings):
                home = Home()
                os.makedirs(home.config_dir, exist_ok=True)
                with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
                    json.dump(settings, f)
                app = App(home)
                try:
                    seen = x11.unpainted_samples("Sorvane")
                    self.assertIsNotNone(seen, "the main window was never mapped")
                    black, colour = seen
                    self.assertIsNotNone(colour, "the window stayed black")
                    self.assertEqual(black, 0, "readings of an unpainted window before the first colour")
                finally:
                    app.stop()
                    home.cleanup()


class JapaneseLocale(unittest.TestCase):
    """Under a Japanese locale fontconfig's first sans-serif face for Japanese
    is IPAGothic (of the fonts the project installs), whose Latin letters and
    digits are all one width; the pages draw them in a proportional face."""

    def test_latin_letters_and_digits_are_proportional(self):
        home = Home()
        home.env.update(LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8")
        home.env.pop("LANGUAGE", None)
        home.env.pop("FC_LANG", None)
        os.makedirs(home.config_dir, exist_ok=True)
        with open(os.path.join(home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "language": "ja", "aiProvider": "claude"}, f)
        driver = Driver(EXE, env=home.env).wait_ready()
        try:
            driver.switch_to(driver.handles_by_label()["main"])
            page = Page(driver)
            page.wait('[data-page="MainWindow"]')
            self.assertEqual(driver.execute(FIXED_WIDTH_TEXTS), [], "the glossary tab")
            page.click("nav button", "設定")
            page.wait("[data-ai-connections] [data-card]")
            self.assertEqual(driver.execute(FIXED_WIDTH_TEXTS), [], "the AI section")
            # The pages in Vietnamese, whose letters need a Latin face with their marks.
            page.click('[data-tab="settings"] nav button', "一般")
            page.click('[role="radio"]', "Tiếng Việt")
            driver.wait_for("return document.documentElement.lang === 'vi'")
            self.assertEqual(driver.execute(FIXED_WIDTH_TEXTS), [], "the general section in Vietnamese")
        finally:
            driver.quit()
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
