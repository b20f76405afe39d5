#!/usr/bin/python3
"""The popup page's figures in the real executable (a SORVANE_TEST_HOOKS build),
run by bench/popup_page.mjs when it is given the executable, or alone:

    scripts/in-test-session bench/popup_page_app.py build/sorvane [runs]

With openbox and a fake chat application holding a selection, each run fires
the auto action at the running instance and times, inside the popup page
(WebKit): "popup:open" to the loading line laid out and painted, and each
change of the streamed text of the fake Claude tool's answer to its layout
and frame. The last run's answer is 6 KB streamed in 16-byte pieces."""
import json
import sys
import time

import popup_bench  # noqa: F401  (first: it points the test harness at the executable given)
from popup_bench import Gio, fire  # noqa: E402
import desktop  # noqa: E402
from test_popup import PopupSession  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
WORDS = "Cuộc họp ngày mai bắt đầu lúc mười giờ sáng, anh chia sẻ tài liệu trước giúp em nhé. "


def delta(text):
    return {"json": {"type": "stream_event",
                     "event": {"type": "content_block_delta", "delta": {"type": "text_delta", "text": text}}}}


def pieces(total, size):
    """The answer cut into pieces of at most `size` UTF-8 bytes."""
    out, piece, length = [], "", 0
    while length < total:
        for ch in WORDS:
            if len((piece + ch).encode()) > size:
                out.append(piece)
                length += len(piece.encode())
                piece = ""
            piece += ch
    return out


def answer(parts, gap_ms):
    steps = [delta("<translation>")]
    for p in parts:
        steps += [{"delay_ms": gap_ms}, delta(p)]
    steps.append(delta("</translation><back_translation>明日</back_translation>"))
    whole = "<translation>" + "".join(parts) + "</translation><back_translation>明日</back_translation>"
    steps.append({"json": {"type": "result", "subtype": "success", "is_error": False, "result": whole,
                           "usage": {"input_tokens": 1, "output_tokens": 1}}})
    return {"steps": steps}


# Timing inside the page: popup:open arrival (this listener runs after the
# page's own) to the loading line, and every change of the streamed text to
# its frame. The bridge object is frozen, so the arrival of a channel message
# cannot be stamped from here: the delta figures run from the text's change in
# the document, which is what the page's own work ends with.
HOOKS = """
const ipc = window.__SORVANE_IPC__;
const settled = () => new Promise((ok) => { const c = new MessageChannel(); c.port1.onmessage = () => ok(); c.port2.postMessage(0); });
const painted = (t0, into) => requestAnimationFrame(() => settled().then(() => into.push(performance.now() - t0)));
window.__t = { open: [], openPaint: [], delta: [], deltaPaint: [] };
let opened = null;
let last = null;
window.__opens = 0;
ipc.addListener('popup:open', () => { opened = performance.now(); last = null; window.__opens++; });
new MutationObserver(() => {
  if (opened !== null && document.querySelector('[data-popup] [role=status]')) {
    void document.body.offsetHeight;
    window.__t.open.push(performance.now() - opened);
    painted(opened, window.__t.openPaint);
    opened = null;
  }
  const text = document.querySelector('[data-popup] [data-streamed]')?.textContent;
  if (text === undefined || text === last) return;
  last = text;
  const t0 = performance.now();
  void document.body.offsetHeight;
  window.__t.delta.push(performance.now() - t0);
  painted(t0, window.__t.deltaPaint);
}).observe(document.body, { childList: true, subtree: true, characterData: true });
return 1;
"""


def pct(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def line(name, values, target=None):
    if not values:
        print(f"{name}: no samples")
        return
    goal = f", target p95 <= {target} ms" if target else ""
    print(f"{name}: p50 {pct(values, 0.5):.2f} ms, p95 {pct(values, 0.95):.2f} ms, "
          f"max {max(values):.2f} ms ({len(values)} samples{goal})")


def main():
    short = answer(["Cuộc họp ", "ngày mai ", "bắt đầu lúc ", "10 giờ."], 40)
    long = answer(pieces(6 * 1024, 16), 4)
    with desktop.WindowManager():
        chat = desktop.FakeChat(text="明日の会議は10時からです。資料をご確認ください。")
        session = PopupSession(scenarios={"claude": {"*": short}}, settings={"popupTipShown": True})
        try:
            bus = Gio.DBusConnection.new_for_address_sync(
                session.home.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            session.driver.execute(HOOKS)
            first = None
            for i in range(RUNS + 1):
                if i == RUNS:
                    session.home.tool_scenarios({"claude": {"*": long}})
                    session.driver.execute("window.__t = { open: [], openPaint: [], delta: [], deltaPaint: [] }")
                chat.select_all()
                time.sleep(0.3)
                fire(bus)
                deadline = time.time() + 60
                while time.time() < deadline:
                    if session.driver.execute("return window.__opens > arguments[0]"
                                              " && !document.querySelector('[data-action=primary]')?.disabled"
                                              " && !!document.querySelector('[data-popup] [data-streamed]')", i):
                        break
                    time.sleep(0.05)
                time.sleep(0.2)
                if i == 0:
                    first = json.loads(session.driver.execute("return JSON.stringify(window.__t)"))
                if i == RUNS - 1:
                    short_t = json.loads(session.driver.execute("return JSON.stringify(window.__t)"))
                session.driver.invoke("popup_hide")
            long_t = json.loads(session.driver.execute("return JSON.stringify(window.__t)"))
            chars = session.driver.execute("return document.querySelector('[data-popup] [data-streamed]')?.textContent.length")
        finally:
            session.close()
            chat.close()
    if first and first["open"]:
        print(f"real app, first popup: popup:open to the loading line laid out {first['open'][0]:.2f} ms, "
              f"painted {first['openPaint'][0]:.2f} ms")
    line("real app, popup:open to the loading line, laid out", short_t["open"])
    line("real app, popup:open to the loading line, painted", short_t["openPaint"])
    line("real app, a delta's text from its change in the page, laid out", short_t["delta"])
    line("real app, a delta's text from its change in the page, painted", short_t["deltaPaint"], 16)
    line(f"real app, 6 KB answer in 16-byte pieces ({chars} characters shown, {len(long_t['delta'])} changes "
         "of the text), per change laid out", long_t["delta"], 4)
    line("real app, 6 KB answer, per change painted", long_t["deltaPaint"])


if __name__ == "__main__":
    main()
