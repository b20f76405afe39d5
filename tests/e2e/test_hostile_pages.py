"""What a hostile or broken page, or a damaged settings file, can do to the real executable:
wrong-typed built-in commands, JSON nested past the limit, scripts from elsewhere, navigation
away with a stored key in its address."""
import json
import os
import time
import unittest

from harness import EXE, Home, app_log, expect, scaled
from webdriver import Driver

# Sends raw message text through the page's transport, as a page could.
RAW = """
    const done = arguments[arguments.length - 1];
    const id = 99000 + Math.floor(Math.random() * 1000);
    document.addEventListener('sorvane:reply:' + id, (e) => done(JSON.parse(e.detail)), {once: true});
    document.dispatchEvent(new CustomEvent('sorvane:call', {detail: JSON.stringify({id, message: arguments[0]})}));
"""

# Same, with the message built in the page: `prefix`, then n times `open`, `middle`, n times `close`, `suffix`.
RAW_DEEP = """
    const [prefix, open, middle, close, suffix, n] = arguments;
    const done = arguments[arguments.length - 1];
    const message = prefix + open.repeat(n) + middle + close.repeat(n) + suffix;
    document.addEventListener('sorvane:reply:98001', (e) => done(JSON.parse(e.detail)), {once: true});
    document.dispatchEvent(new CustomEvent('sorvane:call', {detail: JSON.stringify({id: 98001, message})}));
"""


class HostilePages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.home.keyring()
        cls.driver = Driver(EXE, env=cls.home.env).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.home.cleanup()

    def assertAlive(self):
        self.assertEqual(self.driver.invoke("plugin:app|name"), {"ok": "Sorvane"})

    def test_wrong_typed_built_in_commands_answer_errors(self):
        dialog = "invalid args `options` for command `plugin:dialog|open`: "
        cases = [
            ("plugin:dialog|open", {"options": {"directory": 0}},
             dialog + "directory: invalid type: integer `0`, expected a boolean"),
            ("plugin:dialog|open", {"options": {"directory": "yes"}},
             dialog + "directory: invalid type: string \"yes\", expected a boolean"),
            ("plugin:dialog|open", {"options": {"multiple": "no"}},
             dialog + "multiple: invalid type: string \"no\", expected a boolean"),
            ("plugin:dialog|open", {"options": {"title": 5}},
             dialog + "title: invalid type: integer `5`, expected a string"),
            ("plugin:dialog|open", {"options": {"filters": [{"name": 7}]}},
             dialog + "filters: name: invalid type: integer `7`, expected a string"),
            ("plugin:dialog|open", {"options": {"filters": [{"name": "YAML", "extensions": [1]}]}},
             dialog + "filters: extensions: invalid type: integer `1`, expected a string"),
            ("plugin:dialog|open", {"options": {"filters": {"name": "YAML"}}},
             dialog + "filters: invalid type: map, expected a sequence"),
            ("plugin:dialog|open", {"options": [True]}, dialog + "invalid type: sequence, expected an object"),
            ("plugin:event|listen", {"event": 5},
             "invalid args `event` for command `plugin:event|listen`: invalid type: integer `5`, expected a string"),
            ("plugin:event|unlisten", {"event": None},
             "invalid args `event` for command `plugin:event|unlisten`: invalid type: null, expected a string"),
            ("plugin:event|emit_to", {"event": "x", "target": []},
             "invalid args `target` for command `plugin:event|emit_to`: invalid type: sequence, expected a string"),
            ("plugin:window|start_resize_dragging", {"value": {}},
             "invalid args `value` for command `plugin:window|start_resize_dragging`: "
             "invalid type: map, expected a string"),
            ("plugin:event|listen", {}, "command plugin:event|listen missing required key event"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.driver.invoke(command, args), {"err": text})
        self.assertAlive()

    def test_json_nested_past_the_limit_is_refused(self):
        refused = {"ok": False, "error": "invalid message: nested deeper than 64 levels"}
        cases = [
            # A page value 100,000 levels deep, as a setting and as an event payload.
            ('{"cmd":"settings_set","args":{"value":', '{"a":', "1", "}", "}}", 100_000),
            ('{"cmd":"plugin:event|emit","args":{"event":"x","payload":', "[", "", "]", "}}", 100_000),
            # One level past the limit, and an unclosed deep text.
            ('{"cmd":"settings_set","args":{"value":', "[", "", "]", "}}", 63),
            ('{"cmd":"settings_set","args":{"value":', "[", "", "", "", 1_000_000),
        ]
        for prefix, open_, middle, close, suffix, n in cases:
            with self.subTest(prefix=prefix, n=n):
                started = time.time()
                self.assertEqual(self.driver.execute_async(RAW_DEEP, prefix, open_, middle, close, suffix, n), refused)
                self.assertLess(time.time() - started, scaled(10))
        self.assertAlive()
        # The settings did not take the refused value.
        self.assertNotIn("a", self.driver.invoke("settings_get")["ok"])
        # A value just inside the limit is kept.
        kept = self.driver.execute_async(RAW_DEEP, '{"cmd":"settings_set","args":{"value":{"deep":', "[", "", "]",
                                         "}}}", 61)
        self.assertTrue(kept["ok"], kept)

    def test_scripts_from_elsewhere_and_inline_are_refused_on_every_page(self):
        refusal = """
            const [kind] = arguments;
            const done = arguments[arguments.length - 1];
            document.addEventListener('securitypolicyviolation',
              (e) => done({directive: e.violatedDirective, blocked: e.blockedURI, ran: !!window.__ran}));
            let node;
            if (kind === 'inline') {
              node = document.createElement('script');
              node.textContent = 'window.__ran = true';
            } else if (kind === 'http') {
              node = document.createElement('script');
              node.src = 'http://127.0.0.1:9/injected.js';
            } else {
              node = document.createElement('style');
              node.textContent = 'body { display: none }';
            }
            document.body.appendChild(node);
        """
        expected = {"inline": "script-src", "http": "script-src", "style": "style-src"}
        labels = set()
        for handle in self.driver.window_handles():
            self.driver.switch_to(handle)
            label = self.driver.wait_for("return window.__SORVANE_IPC__ && window.__SORVANE_IPC__.label")
            labels.add(label)
            # The page works under the policy: its bundle ran, rendered and took its style sheet.
            self.assertTrue(self.driver.wait_for(
                "const root = document.getElementById('root');"
                "return !!root && root.childElementCount > 0 && document.styleSheets.length > 0"
                " && getComputedStyle(document.body).margin === '0px'"), label)
            for kind, directive in expected.items():
                with self.subTest(window=label, kind=kind):
                    seen = self.driver.execute_async(refusal, kind)
                    self.assertTrue(seen["directive"].startswith(directive), seen)
                    self.assertFalse(seen["ran"])
            self.assertTrue(self.driver.invoke("platform_info")["ok"]["os"] == "linux")
        self.assertEqual(labels, {"main", "popup", "quickbar", "subtitles"})


    def test_a_refused_navigation_logs_no_piece_of_a_stored_key(self):
        # The logged address is cut at 200 characters: the key crosses that
        # cut, with from 1 to 11 of its characters before it.
        key = "sk-proj-navQ7mZkP3vT9wLr2HcN8bYdF4gJ6aUe1xW5"
        self.assertEqual(self.driver.invoke("ai_key_set", {"provider": "openai", "key": key}), {"ok": None})
        self.driver.switch_to(self.driver.handles_by_label()["subtitles"])
        start = "https://example.invalid/leak?q="
        for before in range(1, 12):
            uri = start + "x" * (200 - len(start) - before) + key + f"&n={before}"
            self.driver.execute("window.location.href = arguments[0]", uri)
        expect(lambda: app_log(self.home).count("refused navigation to https://example.invalid/leak") == 11,
               "the eleven refusals in the log")
        log = app_log(self.home)
        for at in range(len(key) - 5):
            self.assertNotIn(key[at:at + 6], log)
        self.assertAlive()


class DeepSettingsFile(unittest.TestCase):
    def test_starts_with_defaults_and_keeps_the_file_aside(self):
        home = Home()
        try:
            os.makedirs(home.config_dir)
            path = os.path.join(home.config_dir, "settings.json")
            content = '{"onboarded":true,"x":' + "[" * 80_000 + "]" * 80_000 + "}"
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
            started = time.time()
            driver = Driver(EXE, env=home.env).wait_ready()
            try:
                self.assertLess(time.time() - started, scaled(30))
                settings = driver.invoke("settings_get")["ok"]
                self.assertNotIn("x", settings)
                self.assertNotIn("onboarded", settings)
                with open(path + ".bad", encoding="utf-8") as f:
                    self.assertEqual(f.read(), content)
                # The next save writes a fresh file.
                self.assertTrue(driver.invoke("settings_set", {"value": {"theme": "dark"}})["ok"])
                with open(path, encoding="utf-8") as f:
                    self.assertEqual(json.load(f)["theme"], "dark")
            finally:
                driver.quit()
        finally:
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
