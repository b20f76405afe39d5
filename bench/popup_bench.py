#!/usr/bin/python3
"""Hotkey-to-popup benchmark of the real executable (a SORVANE_TEST_HOOKS build).

With openbox, a fake chat application holding a selection and the popup
already shown once, it fires the auto action straight at the running
instance's single-instance service (what a forwarded launch does, without
starting a second process) and measures until the popup page holds the new
payload. Prints p50 and p90 of that, and the capture's own figures from the
log: modifier wait, save, Ctrl+C to owner change and read, restore. The first
popup of the session is printed apart.

Then, from the screen (the popup window's pixels read from the X server as
fast as it answers), with the fake Claude tool answering at once: press to
the window mapped, map to the loading line drawn, press to the answer's first
ink and to the answer drawn in full, each once with the pages' animations and
once with them off (reduced motion, through GTK's gtk-enable-animations, which
WebKit follows).

Last, a streamed answer (pieces 90 ms apart, so that each goes out as its
own delta): for each delta, from its arrival at the page (its channel
message handed to the page's handler) to its text in the document, to the
end of the page's next frame, and to its first pixels on the screen (the
window's count of pixels that differ from its background grows by a piece's
ink), with animations on and off, and the web process's processor time per
such popup (a figure the machine's load moves far less than the times).
    scripts/in-test-session bench/popup_bench.py build/sorvane [runs]
"""
import os
import re
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
os.environ.setdefault("SORVANE_FIXTURES", os.path.join(HERE, "../tests/fixtures"))
if len(sys.argv) > 1:
    os.environ["SORVANE_EXE"] = os.path.abspath(sys.argv[1])

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import desktop  # noqa: E402
from harness import wait_until  # noqa: E402
from test_popup import PopupSession  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
STAMP = ("const done = arguments[arguments.length - 1];"
         "window.__SORVANE_IPC__.addListener('popup:open', () => window.__stamps.push(Date.now()));"
         "window.__stamps = []; done(1);")


def session_bus(session):
    """A connection to the session bus the app of `session` lives on."""
    return Gio.DBusConnection.new_for_address_sync(
        session.home.env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def fire(bus):
    bus.call_sync("com.sorvane.desktop.SingleInstance", "/com/sorvane/desktop/SingleInstance",
                  "org.SingleInstance.DBus", "ExecuteCallback",
                  GLib.Variant("(ass)", (["sorvane", "--hotkey=auto"], "/")), None, Gio.DBusCallFlags.NONE, 5000,
                  None)


def main():
    with desktop.WindowManager():
        chat = desktop.FakeChat(text="明日の会議は10時からです。資料をご確認ください。")
        session = PopupSession()
        try:
            bus = session_bus(session)
            session.driver.execute_async(STAMP)
            times = []
            first = None
            for i in range(RUNS + 1):
                chat.select_all()
                time.sleep(0.3)
                before = time.time() * 1000
                fire(bus)
                deadline = time.time() + 10
                stamps = []
                while time.time() < deadline:
                    stamps = session.driver.execute("return window.__stamps")
                    if len(stamps) > i:
                        break
                    time.sleep(0.005)
                if len(stamps) <= i:
                    print("run", i, "gave no popup")
                    continue
                if i == 0:
                    first = stamps[0] - before
                else:
                    times.append(stamps[i] - before)
                # The window comes up once the page holds the payload: hide it after that.
                wait_until(lambda: session.log().count("popup shown at") > i, 10)
                session.driver.invoke("popup_hide")
            log = session.log()
        finally:
            session.close()
            chat.close()
    times.sort()
    if first is not None:
        print(f"first popup: hotkey to popup with payload {first:.0f} ms")
    print(f"hotkey to popup with payload: p50 {statistics.median(times):.0f} ms, "
          f"p90 {times[int(len(times) * 0.9) - 1]:.0f} ms over {len(times)} runs (target p50 <= 100 ms)")
    rows = [tuple(map(int, m)) for m in re.findall(
        r"capture timings: modifiers (\d+) ms, save (\d+) ms, copy and read (\d+) ms, restore (\d+) ms", log)]
    owner = [int(m) for m in re.findall(r"clipboard changed (\d+) ms after Ctrl\+C", log)]
    if rows:
        for name, column in zip(("modifier wait", "save", "Ctrl+C, owner change and read", "restore"), zip(*rows)):
            print(f"  {name}: p50 {statistics.median(column):.0f} ms")
    if owner:
        print(f"  Ctrl+C to owner change: p50 {statistics.median(owner):.0f} ms")


ANSWER = "Cuộc họp ngày mai bắt đầu lúc 10 giờ, anh xem tài liệu trước nhé."
INSTANT = {"claude": {"*": {"steps": [
    {"json": {"type": "stream_event", "event": {"type": "content_block_delta", "delta": {
        "type": "text_delta", "text": f"<translation>{ANSWER}</translation><back_translation>明日</back_translation>"}}}},
    {"json": {"type": "result", "subtype": "success", "is_error": False, "result": ANSWER,
              "usage": {"input_tokens": 1, "output_tokens": 1}}}]}}}
# The first line of the content, under the header (40 px) and the language bar
# (36 px); right of the loading line's label, where only the answer draws.
BAND_ROWS = (80, 112)
INK_FROM_X = 150


def band(pixels, width, x0=0):
    rows = []
    for y in range(*BAND_ROWS):
        rows.append(pixels[(y * width + x0) * 4:(y + 1) * width * 4])
    return b"".join(rows)


def screen_run(session, frames, bus, chat, wid):
    """One popup from the press: (wid, press to map, map to the first drawn frame,
    press to the answer's first ink, press to the answer as it finally stands), in ms."""
    chat.select_all()
    time.sleep(0.3)
    shots = []
    start = time.time()
    fire(bus)
    if not wid:
        wid = frames.find_popup()
    if not frames.wait_mapped(wid):
        return wid, None
    mapped = time.time()
    while time.time() - mapped < 1.5:
        got = frames.image(wid)
        if got:
            shots.append((time.time(), *got))
        time.sleep(0.002)
    # The answer as it finally stands.
    final = None
    for _ in range(40):
        a = frames.image(wid)
        time.sleep(0.2)
        b = frames.image(wid)
        if a and a == b:
            final = a
            break
    session.driver.invoke("popup_hide")
    wait_until_hidden(frames, wid)
    if not final:
        return wid, None
    fpix, (fw, _) = final
    want = band(fpix, fw)
    drawn = next((t for t, px, _ in shots if not desktop.flat(px)), None)
    ink = next((t for t, px, (w, _) in shots if w == fw and not desktop.flat(band(px, w, INK_FROM_X))), None)
    full = next((t for t, px, (w, _) in shots if w == fw and band(px, w) == want), None)
    ms = lambda t: None if t is None else (t - start) * 1000
    return wid, (ms(mapped), None if drawn is None else (drawn - mapped) * 1000, ms(ink), ms(full))


def wait_until_hidden(frames, wid):
    deadline = time.time() + 10
    while time.time() < deadline and frames.viewable(wid):
        time.sleep(0.01)


def screen_figures(reduced):
    env = {}
    with desktop.WindowManager():
        chat = desktop.FakeChat(text="明日の会議は10時からです。資料をご確認ください。")
        frames = desktop.WindowFrames()
        session = PopupSession(scenarios=INSTANT, settings={"language": "vi", "popupTipShown": True}, env=env,
                               gtk_settings={"gtk-enable-animations": "false"} if reduced else None)
        try:
            motion = session.driver.execute("return matchMedia('(prefers-reduced-motion: reduce)').matches")
            bus = session_bus(session)
            wid = 0
            rows = []
            for _ in range(RUNS + 1):
                wid, row = screen_run(session, frames, bus, chat, wid)
                rows.append(row)
        finally:
            frames.close()
            session.close()
            chat.close()
    return motion, rows


def pct(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))] if s else float("nan")


def print_screen(label, motion, rows):
    names = ("press to map", "map to the first drawn frame", "press to the answer's first ink",
             "press to the answer in full")
    print(f"from the screen, {label} (reduced motion in the page: {motion}):")
    if rows and rows[0]:
        print("  first popup: " + ", ".join(f"{n} {v:.0f} ms" if v is not None else f"{n} -"
                                             for n, v in zip(names, rows[0])))
    later = [r for r in rows[1:] if r]
    for i, n in enumerate(names):
        values = [r[i] for r in later if r[i] is not None]
        print(f"  {n}: p50 {pct(values, 0.5):.0f} ms, p95 {pct(values, 0.95):.0f} ms ({len(values)} runs)")


PIECES = ["Cuộc họp ", "ngày mai ", "bắt đầu ", "lúc mười ", "giờ sáng, ", "anh chia ", "sẻ tài ", "liệu trước ",
          "giúp em ", "nhé. Em ", "sẽ gửi ", "lịch chi ", "tiết sau."]
PIECE_GAP_MS = 90


def streamed_scenario():
    steps = [delta_step("<translation>")]
    for piece in PIECES:
        steps += [{"delay_ms": PIECE_GAP_MS}, delta_step(piece)]
    whole = "".join(PIECES)
    steps += [delta_step("</translation><back_translation>明日</back_translation>"),
              {"json": {"type": "result", "subtype": "success", "is_error": False,
                        "result": f"<translation>{whole}</translation>",
                        "usage": {"input_tokens": 1, "output_tokens": 1}}}]
    return {"claude": {"*": {"steps": steps}}}


def delta_step(text):
    return {"json": {"type": "stream_event", "event": {"type": "content_block_delta", "delta": {
        "type": "text_delta", "text": text}}}}


# Stamps (epoch ms) in the page: each channel message whose translation grew,
# as it is handed to the page's handler (the bridge object is frozen, so the
# channel's record is caught as it is stored); the streamed text's change in
# the document; and the end of the frame after that change.
DELTA_HOOKS = """
if (!window.__dm) {
  const now = () => performance.timeOrigin + performance.now();
  window.__dm = { arrive: [], dom: [], frame: [] };
  const set = Map.prototype.set;
  let last = null;
  Map.prototype.set = function (key, value) {
    if (value && typeof value.onMessage === "function" && value.pending instanceof Map && !value.__timed) {
      const inner = value.onMessage;
      value.__timed = true;
      value.onMessage = (payload) => {
        const text = payload && payload.type === "delta" && payload.sections ? payload.sections.translation : undefined;
        if (typeof text === "string" && text !== last) { last = text; window.__dm.arrive.push([now(), text]); }
        return inner(payload);
      };
    }
    return set.call(this, key, value);
  };
  const settled = (into) => requestAnimationFrame(() => {
    const c = new MessageChannel(); c.port1.onmessage = () => into.push(now()); c.port2.postMessage(0);
  });
  let shown = null;
  new MutationObserver(() => {
    const text = document.querySelector('[data-popup] [data-streamed]')?.textContent;
    if (text === undefined || text === shown) return;
    shown = text;
    window.__dm.dom.push([now(), text]);
    settled(window.__dm.frame);
  }).observe(document, { childList: true, subtree: true, characterData: true });
}
window.__dm.arrive.length = 0; window.__dm.dom.length = 0; window.__dm.frame.length = 0;
"""
# A piece's first frame on the screen adds hundreds of pixels of ink; the
# stream's blinking caret fewer than 40.
NEW_INK = 60


def ink_count(pixels, background):
    return len(pixels) // 4 - pixels.count(background)


def web_cpu_ms(home):
    """Processor time (user and system) the web processes of the app living in `home` have used."""
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProc"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"HOME={home}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return total * 1000 / os.sysconf("SC_CLK_TCK")


def delta_run(session, frames, bus, chat, wid):
    """One streamed popup: [(piece's number, arrival to its text in the document, to the page's
    next frame, to its first pixels on the screen)] per piece of text, in ms."""
    chat.select_all()
    time.sleep(0.3)
    session.driver.execute(DELTA_HOOKS)
    cpu = web_cpu_ms(session.home.root)
    fire(bus)
    if not wid:
        wid = frames.find_popup()
    if not frames.wait_mapped(wid):
        return wid, [], None
    shots = []
    end = time.time() + (len(PIECES) + 4) * PIECE_GAP_MS / 1000 + 0.8
    while time.time() < end:
        got = frames.image(wid)
        if got:
            shots.append((time.time() * 1000, *got))
    cpu = web_cpu_ms(session.home.root) - cpu
    marks = session.driver.execute("return window.__dm")
    session.driver.invoke("popup_hide")
    wait_until_hidden(frames, wid)
    if not shots:
        return wid, [], cpu
    # The background: a pixel of the content's left padding, under the header and the language bar.
    _, final, (fw, _) = shots[-1]
    background = final[(100 * fw + 6) * 4:][:4]
    counts = [(t, ink_count(px, background)) for t, px, _ in shots]
    dom = {text: t for t, text in marks["dom"]}
    frame_after = sorted(marks["frame"])
    rows = []
    for k, (arrived, text) in enumerate(marks["arrive"]):
        if not text:
            continue  # the opened tag alone: nothing to draw
        before = [c for t, c in counts if t <= arrived][-2:]
        if not before:
            continue
        base = max(before)
        seen = next((t for t, c in counts if t > arrived and c > base + NEW_INK), None)
        in_dom = dom.get(text)
        painted = next((t for t in frame_after if in_dom is not None and t >= in_dom), None)
        ms = lambda t: None if t is None else t - arrived
        rows.append((k, ms(in_dom), ms(painted), ms(seen)))
    return wid, rows, cpu


def delta_figures(reduced):
    with desktop.WindowManager():
        chat = desktop.FakeChat(text="明日の会議は10時からです。資料をご確認ください。")
        frames = desktop.WindowFrames()
        session = PopupSession(scenarios=streamed_scenario(), settings={"language": "vi", "popupTipShown": True},
                               gtk_settings={"gtk-enable-animations": "false"} if reduced else None)
        try:
            bus = session_bus(session)
            wid = 0
            rows = []
            cpu = []
            for i in range(max(3, RUNS // 3) + 1):
                wid, got, used = delta_run(session, frames, bus, chat, wid)
                if i > 0:  # the first popup apart
                    rows += got
                    if used is not None:
                        cpu.append(used)
        finally:
            frames.close()
            session.close()
            chat.close()
    return rows, cpu


def print_deltas(label, rows, cpu):
    names = ("arrival to its text in the document", "arrival to the page's next frame",
             "arrival to its first pixels on the screen")
    # The first two pieces come while the popup still makes its entrance.
    for title, chosen in (("all", rows), ("from the third piece on", [r for r in rows if r[0] >= 3])):
        print(f"a streamed delta, {label}, {title} ({len(chosen)} deltas; target: on the screen p95 <= 16 ms):")
        for i, n in enumerate(names, 1):
            values = [r[i] for r in chosen if r[i] is not None]
            missed = len(chosen) - len(values)
            print(f"  {n}: p50 {pct(values, 0.5):.1f} ms, p95 {pct(values, 0.95):.1f} ms"
                  + (f" ({missed} not seen)" if missed else ""))
    print(f"  web process processor time per streamed popup: median "
          f"{statistics.median(cpu) if cpu else float('nan'):.0f} ms over {len(cpu)} popups")


def screen_main():
    if os.environ.get("SORVANE_BENCH_DELTAS_ONLY") != "1":
        on = screen_figures(False)
        off = screen_figures(True)
        print_screen("animations on", *on)
        print_screen("animations off", *off)
    print_deltas("animations on", *delta_figures(False))
    print_deltas("animations off", *delta_figures(True))


if __name__ == "__main__":
    if os.environ.get("SORVANE_BENCH_SCREEN_ONLY") != "1":
        main()
    screen_main()
