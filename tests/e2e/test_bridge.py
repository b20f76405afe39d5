"""The command bridge through the real executable: answers that come late,
many at once, and after the page that asked has reloaded."""
import unittest

from harness import EXE, Home
from webdriver import Driver

# The Claude tool fails every request after a while, as it does without a
# network: its fourth retry notice ends the request as a network failure, so
# no other route is tried. The wait is longer than the engine keeps its script
# context for the page's messages when no message comes (10 s): the answers
# arrive after the engine has let go of the context the calls came in.
FAIL_AFTER_MS = 12500
GAVE_UP = {"type": "system", "subtype": "api_retry", "attempt": 4, "max_retries": 10, "retry_delay_ms": 4826,
           "error_status": None, "error": "unknown"}
SCENARIOS = {"claude": {"*": {"steps": [{"delay_ms": FAIL_AFTER_MS}, {"json": GAVE_UP}], "hang": True}}}

# Starts `count` translations at once; each answer starts one more
# translation until `more` have been started that way, so that new calls
# come in while the older ones are answered. window.__late counts the
# answers of the first `count` calls and window.__more those of the others.
START = """
const ipc = window.__SORVANE_IPC__;
window.__late = 0;
window.__more = 0;
let more = arguments[1];
const translate = (i) => ipc.invoke('next_request_id', {}).then((rid) => ipc.invoke('translate', {
    requestId: rid, onEvent: {__channel__: ipc.channel(() => {})},
    request: {text: 'こんにちは ' + i, direction: 'ja_vi', keigo: 'polite'}}));
const again = () => { if (more-- > 0) translate(-1).finally(() => window.__more++); };
for (let i = 0; i < arguments[0]; i++) translate(i).finally(() => { window.__late++; again(); });
"""


class LateAnswers(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.home.tool_scenarios(SCENARIOS)
        self.driver = Driver(EXE, env=self.home.env).wait_ready()

    def tearDown(self):
        self.driver.quit()
        self.home.cleanup()

    def assert_alive(self):
        self.assertEqual(self.driver.invoke("next_request_id").keys(), {"ok"}, "the program still answers")

    def test_slow_failing_requests_answered_while_new_ones_come(self):
        for _ in range(3):
            self.driver.execute(START, 3, 3)
            self.driver.wait_for("return window.__late === 3 && window.__more === 3", timeout=120)
        self.assert_alive()

    def test_answers_after_the_page_reloaded(self):
        url = self.driver.url()
        for _ in range(2):
            self.driver.execute(START, 4, 0)
            self.driver.navigate(url)
            self.driver.wait_ready()
            # The new page asks as well while the old page's answers arrive.
            self.driver.execute(START, 2, 2)
            self.driver.wait_for("return window.__late === 2 && window.__more === 2", timeout=120)
        self.assert_alive()


if __name__ == "__main__":
    unittest.main()
