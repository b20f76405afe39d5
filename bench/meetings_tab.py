#!/usr/bin/python3
"""A long meeting followed in the meetings tab, through the real executable (a
SORVANE_TEST_HOOKS build) with the stand-in listener:

    scripts/in-test-session bench/meetings_tab.py build/sorvane [sizes, e.g. 500,2000,6000]

One meeting runs through the whole benchmark. The listener speaks a mix of
Japanese and English sentences; it translates most Japanese ones itself and
leaves one in twenty to the AI (the stand-in Claude tool), which takes them
after the program's wait for the speech service. At each size N the meeting is
first filled to N sentences as fast as the program takes them, with the main
window on another tab; then two phases follow, each of five sentences at a
speaking pace (one every 1.8 s, each Japanese one translated by the listener
at once) and a burst of ten (one every 0.15 s):
  - with the meetings tab closed: the floor;
  - after opening the tab on the running meeting (a click on its button).
Printed per size, with the targets beside them:
  - opening the tab: from the click to the first frame drawn after sentence
    rows are on the screen (a row found at a point of the tab, by the marker
    every sentence carries, in the first animation frame that has one; then
    the next frame, which starts once that one is drawn);
  - the stall of the subtitles page and of the main window's page per new
    sentence: the largest lateness of a 10 ms timer chain injected into each
    page, between one sentence's arrival in that page and the next's;
  - the native main thread's processor time per reload: from the bridge's
    probe of test builds (SORVANE_BRIDGE_TIMES: the main thread's processor
    time of each `meeting_sentences` call, its handling and its answer's
    handoff to the engine); for a build without it, an estimate: the main
    thread's run time (/proc/PID/task/PID/schedstat, read every 2 ms) between
    the page's call and its answer, less the same span's share of what the
    thread spends with the tab closed. Beside it, all that the open tab adds
    to the main thread per reload (the open phase less the closed one, drawing
    the page's frames included; the subtitles window's animation keeps the
    thread busy in both, so this one is noisy);
  - the web process's memory (PSS and private, /proc/PID/smaps_rollup) at the
    end of each phase, open against closed (the closed figure of a later size
    follows the tab's earlier openings).
The machine's load average is printed with the figures: on a loaded machine
every figure here grows.
"""
import bisect
import json
import os
import sqlite3
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
os.environ.setdefault("SORVANE_FIXTURES", os.path.join(HERE, "../tests/fixtures"))
if len(sys.argv) > 1:
    os.environ["SORVANE_EXE"] = os.path.abspath(sys.argv[1])

from harness import EXE, Home, wait_until  # noqa: E402
from test_subtitle_bar_wayland import descendants  # noqa: E402
from webdriver import Driver  # noqa: E402
from proc_figures import cpu_s, main_thread_ns, percentile, rollup_kib  # noqa: E402

SIZES = [int(n) for n in (sys.argv[2] if len(sys.argv) > 2 else "500,2000,6000").split(",")]
PACE = 1.8
PACED = 5
BURST = 10
BURST_PACE = 0.15
SETTLE = 2.5  # after a phase's last sentence is stored: its reload and drawing are over
MARK = "§"  # every sentence carries MARK and its number: the rows are found by it

JA = ["来週の打ち合わせの資料を金曜日までに共有していただけますか", "その件については社内で確認してからご連絡します",
      "スケジュールが少し遅れているので、優先順位を見直しましょう", "テスト環境のデプロイは昨日の夜に終わりました",
      "お客様からの要望をもう一度整理してみます", "この機能はリリースの後に対応する予定です",
      "見積もりの金額について、もう少し詳しく説明してください", "はい、承知しました。すぐに対応します"]
EN = ["Could you share the slides after the call?", "I think we should move the deadline to next Friday.",
      "The login page still fails on the staging server.", "Let's keep the scope small for the first release.",
      "Thanks, that makes sense to me.", "We will send the updated estimate by tomorrow morning."]
VI = ["Anh có thể chia sẻ tài liệu cho cuộc họp tuần sau trước thứ Sáu không?",
      "Về việc đó, tôi sẽ xác nhận trong công ty rồi liên lạc lại.",
      "Lịch trình đang hơi chậm, chúng ta hãy xem lại thứ tự ưu tiên.",
      "Việc triển khai môi trường thử nghiệm đã xong vào tối hôm qua.",
      "Tôi sẽ sắp xếp lại các yêu cầu của khách hàng một lần nữa.",
      "Chức năng này dự kiến sẽ được xử lý sau khi phát hành.",
      "Xin hãy giải thích chi tiết hơn về số tiền báo giá.", "Vâng, tôi hiểu rồi. Tôi sẽ xử lý ngay."]


class Script:
    """The listener's scenario, sentence by sentence."""

    def __init__(self):
        self.steps = [{"out": {"type": "needKey"}}, {"wait": "key"}, {"out": {"type": "ready", "loadMs": 3}},
                      {"out": {"type": "source", "app": "zoom", "mode": "app"}}]
        self.count = 0  # sentences spoken so far
        self.ai = 0  # sentences left to the AI

    def sentence(self, fill):
        """The next sentence: 60% Japanese, each translated by the listener at
        once unless it is one in twenty of a fill, left to the AI."""
        n = self.count = self.count + 1
        start = n * PACE
        japanese = n % 5 < 3
        text = (JA if japanese else EN)[n % (len(JA) if japanese else len(EN))] + f" {MARK}{n}"
        self.steps.append({"out": {"type": "final", "seq": n, "text": text, "lang": "ja" if japanese else "en",
                                   "start": start, "end": start + 1.5}})
        if japanese and fill and n % 20 == 0:
            self.ai += 1
        elif japanese:
            self.steps.append({"out": {"type": "translation", "seq": n, "text": VI[n % len(VI)] + f" {MARK}{n}",
                                       "done": True}})

    def phase(self):
        for _ in range(PACED):
            self.sentence(False)
            self.steps.append({"sleep": PACE})
        for _ in range(BURST):
            self.sentence(False)
            self.steps.append({"sleep": BURST_PACE})

    def gate(self, name):
        self.steps.append({"wait_file": name})


# A 10 ms timer chain whose lateness is kept with the arrival of each sentence in
# the page (its "meeting" event), and the page's `meeting_sentences` calls with
# their round trips, read from the bridge's DOM events.
WATCH = """
const done = arguments[arguments.length - 1];
const ipc = window.__SORVANE_IPC__;
const w = window.__bench = {late: [], sentences: [], calls: [], open: new Map()};
let last = performance.now();
const tick = () => {
  const now = performance.now();
  const late = now - last - 10;
  if (late > 4) w.late.push([now, late]);
  last = now;
  setTimeout(tick, 10);
};
setTimeout(tick, 10);
ipc.addListener("meeting", (p) => { if (p && p.type === "sentence") w.sentences.push(performance.now()); });
const replied = (id) => {
  if (w.open.has(id)) { w.calls.push([w.open.get(id), performance.now()]); w.open.delete(id); }
};
document.addEventListener("sorvane:call", (e) => {
  try {
    const call = JSON.parse(String(e.detail));
    if (JSON.parse(call.message).cmd !== "meeting_sentences") return;
    w.open.set(call.id, performance.now());
    document.addEventListener("sorvane:reply:" + call.id, () => replied(call.id), {once: true});
  } catch (err) {}
});
// Builds before the reply's event was named for its call: {"id":N,"envelope":"..."}.
document.addEventListener("sorvane:reply", (e) => replied(Number(/^\\{"id":(\\d+)/.exec(String(e.detail).slice(0, 40))?.[1])));
ipc.invoke("plugin:event|listen", {event: "meeting", target: ipc.label}).then(() => done(performance.now()));
"""

# What the watch saw since `from` (page time): the lateness samples, the sentence arrivals, the calls;
# with the page's time origin (epoch ms).
READ = """
const w = window.__bench, from = arguments[0];
return JSON.stringify({origin: performance.timeOrigin, now: performance.now(), late: w.late.filter((x) => x[0] >= from),
  sentences: w.sentences.filter((t) => t >= from), calls: w.calls.filter((c) => c[0] >= from)});
"""

NOW = "return performance.now();"

# Clicks the tab button named arguments[0] and answers, in ms from the click,
# the first animation frame with a sentence row at one of a few points down the
# tab's sentence area, and the start of the next frame (that one drawn).
OPEN_TAB = """
const done = arguments[arguments.length - 1];
const name = arguments[0], mark = arguments[1];
const button = [...document.querySelectorAll("nav button")].find((b) => b.textContent.includes(name));
if (!button) { done(JSON.stringify({error: "no tab button " + name})); return; }
const rowAt = () => {
  const tab = document.querySelector('[data-tab="meetings"]');
  if (!tab) return false;
  const r = tab.getBoundingClientRect();
  const left = r.left + Math.max(r.width - 232, 0) / 3 + 232;  // the sentences, right of the meeting list
  for (let y = r.top + 60; y < Math.min(r.bottom, innerHeight); y += 24) {
    const el = document.elementFromPoint(left, y);
    if (el && tab.contains(el) && el.textContent.length < 2000 && el.textContent.includes(mark)) return true;
  }
  return false;
};
const t0 = performance.now();
button.click();
let seen = null;
const frame = (t) => {
  if (seen !== null) { done(JSON.stringify({rows: seen - t0, painted: performance.now() - t0})); return; }
  if (rowAt()) seen = performance.now();
  if (performance.now() - t0 > 20000) { done(JSON.stringify({error: "no rows after 20 s"})); return; }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""

CLICK_TAB = """
const b = [...document.querySelectorAll("nav button")].find((b) => b.textContent.includes(arguments[0]));
if (b) b.click();
return !!b;
"""


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def memory_mib(pid):
    """(PSS, private) in MiB."""
    return rollup_kib(pid, "Pss") / 1024, rollup_kib(pid, "Private_Clean", "Private_Dirty") / 1024


class Sampler:
    """The main thread's run time, read every 2 ms on a thread of its own: (epoch s, ns)."""

    def __init__(self, pid):
        self.pid, self.samples, self.running = pid, [], True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            self.samples.append((time.time(), main_thread_ns(self.pid)))
            time.sleep(0.002)

    def stop(self):
        self.running = False
        self.thread.join()
        return self

    def at(self, t):
        """The run time at epoch `t`, between the two samples around it."""
        i = bisect.bisect_left(self.samples, (t,))
        if i == 0:
            return self.samples[0][1]
        if i == len(self.samples):
            return self.samples[-1][1]
        (t0, n0), (t1, n1) = self.samples[i - 1], self.samples[i]
        return n0 + (n1 - n0) * (t - t0) / (t1 - t0) if t1 > t0 else n1

    def rate(self):
        """Run time per second of wall time over the samples."""
        (t0, n0), (t1, n1) = self.samples[0], self.samples[-1]
        return (n1 - n0) / (t1 - t0)


class Bench:
    def __init__(self):
        self.home = Home()
        self.home.keyring((("soniox-api-key", "sx-bench-key"),))
        self.folder = self.home.root
        self.db = os.path.join(self.home.data_dir, "history.db")
        os.makedirs(self.home.config_dir, exist_ok=True)
        with open(os.path.join(self.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "language": "vi", "meetingSubtitles": True, "autoUpdateCheck": False}, f)
        script = Script()
        self.expected = []  # (size, sentences after the fill, after the closed phase, after the open phase)
        for n in SIZES:
            while script.count < n:
                script.sentence(True)
            filled = script.count
            script.gate(f"closed-{n}")
            script.phase()
            closed = script.count
            script.gate(f"open-{n}")
            script.phase()
            self.expected.append((n, filled, closed, script.count))
            script.gate(f"next-{n}")
        self.ai = script.ai
        scenario = os.path.join(self.folder, "meeting.jsonl")
        with open(scenario, "w", encoding="utf-8") as f:
            for step in script.steps:
                f.write(json.dumps(step, ensure_ascii=False) + "\n")
        env = self.home.env
        env["SORVANE_LISTENER_WAV"] = scenario
        env["SORVANE_TELEMETRY_URL"] = "http://127.0.0.1:9/v1/telemetry"
        self.times = env["SORVANE_BRIDGE_TIMES"] = os.path.join(self.folder, "bridge-times")
        self.driver = Driver(EXE, env=env).wait_ready()
        self.pid = next(p for p, _ in descendants(self.driver.proc.pid) if exe_of(p) == os.path.realpath(EXE))

    def web_process(self):
        pids = [p for p, _ in descendants(self.pid) if exe_of(p).endswith("/WebKitWebProcess")]
        if len(pids) != 1:
            raise SystemExit(f"expected one web process, found {pids}")
        return pids[0]

    def release(self, gate):
        open(os.path.join(self.folder, gate), "w").close()

    def stored(self):
        try:
            with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True, timeout=10) as con:
                return con.execute("SELECT COUNT(*), COUNT(*) FILTER (WHERE lang = 'ja' AND translation IS NULL) "
                                   "FROM meeting_sentences").fetchone()
        except sqlite3.Error:
            return (0, 0)

    def wait_stored(self, count, translated=False, timeout=600):
        def ok():
            n, untranslated = self.stored()
            return n >= count and (not translated or untranslated == 0)
        if not wait_until(ok, timeout=timeout, step=0.2):
            raise SystemExit(f"waited for {count} stored sentences; have {self.stored()}")

    def in_window(self, label, script, *args, sync=True):
        self.driver.switch_to(self.handles[label])
        return self.driver.execute(script, *args) if sync else self.driver.execute_async(script, *args)

    def phase(self, gate, count):
        """Releases the listener's phase and waits for it to end; answers what it cost."""
        since = {label: self.in_window(label, NOW) for label in ("main", "subtitles")}
        web = self.web_process()
        offset = os.path.getsize(self.times) if os.path.exists(self.times) else 0
        sampler = Sampler(self.pid)
        web_cpu, t = cpu_s(web), time.monotonic()
        self.release(gate)
        self.wait_stored(count, timeout=120)
        time.sleep(SETTLE)
        sampler.stop()
        cost = {"main_ms": (sampler.samples[-1][1] - sampler.samples[0][1]) / 1e6,
                "web_ms": (cpu_s(web) - web_cpu) * 1000, "wall_s": time.monotonic() - t,
                "memory": memory_mib(web), "rate": sampler.rate()}
        for label in ("main", "subtitles"):
            seen = json.loads(self.in_window(label, READ, since[label]))
            cost[label] = stalls(seen)
            if label == "main":
                cost["calls"] = [c[1] - c[0] for c in seen["calls"]]
                # Each call's window, from the page's asking to its answer, in epoch seconds.
                cost["windows"] = [((seen["origin"] + a) / 1000, (seen["origin"] + b) / 1000) for a, b in seen["calls"]]
        cost["sampler"] = sampler
        cost["probe"] = self.probed(offset)
        return cost

    def probed(self, offset):
        """The main thread's ms for each `meeting_sentences` call since `offset` of the bridge's
        probe file, as (handling, answer's handoff, answer's bytes); [] from a build without it."""
        if not os.path.exists(self.times):
            return []
        with open(self.times, encoding="utf-8") as f:
            f.seek(offset)
            lines = [line.split() for line in f if line.startswith("meeting_sentences ")]
        return [(int(call) / 1000, int(answer) / 1000, int(size)) for _, call, answer, size in lines]

    def run(self):
        rows = []
        try:
            self.driver.switch_to(self.driver.handles_by_label()["main"])
            started = self.driver.invoke("meeting_start", {"target": "zoom"})
            if "ok" not in started:
                raise SystemExit(f"meeting_start: {started}")
            if not wait_until(lambda: "subtitles" in self.driver.handles_by_label(), timeout=30):
                raise SystemExit("no subtitles window")
            self.handles = self.driver.handles_by_label()
            for label in ("main", "subtitles"):
                self.in_window(label, WATCH, sync=False)
            for n, filled, closed, opened in self.expected:
                t = time.monotonic()
                self.wait_stored(filled, translated=True)
                fill_s = time.monotonic() - t
                time.sleep(SETTLE)
                shut = self.phase(f"closed-{n}", closed)
                since = self.in_window("subtitles", NOW)
                self.driver.switch_to(self.handles["main"])
                tab = json.loads(self.driver.execute_async(OPEN_TAB, "Cuộc họp", MARK))
                if "error" in tab:
                    raise SystemExit(f"opening the tab at {n}: {tab['error']}")
                time.sleep(SETTLE)
                late = json.loads(self.in_window("subtitles", READ, since))["late"]
                tab["stall"] = max([x[1] for x in late], default=0.0)
                shown = self.phase(f"open-{n}", opened)
                self.in_window("main", CLICK_TAB, "Glossary")
                self.release(f"next-{n}")
                rows.append((n, fill_s, tab, shut, shown))
                report_size(n, fill_s, tab, shut, shown)
        finally:
            self.driver.quit()
            self.home.cleanup()
        return rows


def stalls(seen):
    """The largest lateness per sentence (from its arrival to the next's), for the paced and the burst sentences."""
    arrivals = seen["sentences"]
    per = []
    for i, t in enumerate(arrivals):
        end = arrivals[i + 1] if i + 1 < len(arrivals) else seen["now"]
        per.append(max([late for at, late in seen["late"] if t <= at < end], default=0.0))
    return {"paced": per[:PACED], "burst": per[PACED:], "count": len(arrivals)}


def reload_costs(shut, shown):
    """The main thread's ms in each reload's window (the page's call to its answer), less what it
    spends in as long a time with the tab closed."""
    sampler = shown["sampler"]
    return [(sampler.at(b) - sampler.at(a) - shut["rate"] * (b - a)) / 1e6 for a, b in shown["windows"]]


def extra_per_reload(shut, shown):
    """All the main thread's time the open tab adds, per reload: the whole open phase less the closed one."""
    reloads = len(shown["calls"])
    return (shown["main_ms"] - shut["main_ms"]) / reloads if reloads else float("nan")


def report_size(n, fill_s, tab, shut, shown):
    sentences = PACED + BURST
    costs = reload_costs(shut, shown)
    print(f"\nN = {n} (filled in {fill_s:.1f} s; each phase {PACED} sentences every {PACE} s and {BURST} "
          f"every {BURST_PACE} s)", flush=True)
    print(f"  opening the tab: rows on screen {tab['rows']:.0f} ms, drawn {tab['painted']:.0f} ms; "
          f"the subtitles page's largest stall meanwhile {tab['stall']:.0f} ms")
    for label in ("subtitles", "main"):
        for name, cost in (("closed", shut), ("open", shown)):
            s = cost[label]
            print(f"  stall of the {label} page, tab {name}: paced p50 {percentile(s['paced'], 50):.0f} ms "
                  f"max {max(s['paced'], default=0):.0f} ms, burst max {max(s['burst'], default=0):.0f} ms "
                  f"({s['count']} sentences seen)")
    print(f"  native main thread: {shut['main_ms'] / sentences:.1f} ms per sentence tab closed, "
          f"{shown['main_ms'] / sentences:.1f} ms tab open; {len(costs)} reloads")
    probe = shown["probe"]
    if probe:
        total = [call + answer for call, answer, _ in probe]
        print(f"    per reload, the bridge's probe ({len(probe)} calls, answers of {probe[-1][2] / 1e6:.2f} MB): "
              f"p50 {percentile(total, 50):.1f} ms min {min(total):.1f} ms max {max(total):.1f} ms; "
              f"the call's handling p50 {percentile([p[0] for p in probe], 50):.1f} ms, "
              f"the answer's handoff p50 {percentile([p[1] for p in probe], 50):.1f} ms")
    if costs:
        print(f"    per reload, from the page's call to its answer: p50 {percentile(costs, 50):.1f} ms "
              f"max {max(costs):.1f} ms")
        print(f"    per reload, all the open tab adds (drawing its frames included): "
              f"{extra_per_reload(shut, shown):.1f} ms")
        print(f"  reload round trip in the page: p50 {percentile(shown['calls'], 50):.0f} ms "
              f"max {max(shown['calls']):.0f} ms")
    print(f"  web process CPU: {shut['web_ms'] / sentences:.1f} ms per sentence tab closed, "
          f"{shown['web_ms'] / sentences:.1f} ms tab open")
    print(f"  web process memory: PSS {shut['memory'][0]:.0f} MiB closed, {shown['memory'][0]:.0f} MiB open; "
          f"private {shut['memory'][1]:.0f} MiB closed, {shown['memory'][1]:.0f} MiB open")


def table(rows):
    print("\n| N | rows on screen (≤ 400 ms) | largest stall, subtitles / main (≤ 50 ms) "
          "| native main thread per reload, p50 / max (≤ 20 ms) | web process PSS open / closed (≤ 1.2×) |")
    print("|---|---|---|---|---|")
    for n, _, tab, shut, shown in rows:
        probe = [call + answer for call, answer, _ in shown["probe"]]
        costs = probe or reload_costs(shut, shown) or [float("nan")]
        sub = max(shown["subtitles"]["paced"] + shown["subtitles"]["burst"], default=0)
        main = max(shown["main"]["paced"] + shown["main"]["burst"], default=0)
        ratio = shown["memory"][0] / shut["memory"][0]
        private = shown["memory"][1] / shut["memory"][1]
        print(f"| {n:,} | {tab['painted']:.0f} ms | {sub:.0f} / {main:.0f} ms "
              f"| {'' if probe else '~'}{percentile(costs, 50):.1f} / {max(costs):.1f} ms "
              f"| {ratio:.2f}× ({shown['memory'][0]:.0f} / {shut['memory'][0]:.0f} MiB; private {private:.2f}×) |")
    print("(~: estimated from /proc, the build has no bridge probe)" if not rows or not rows[0][4]["probe"] else "")


def main():
    if not os.environ.get("DISPLAY"):
        sys.exit("needs an X server: run it under scripts/in-test-session")
    bench = Bench()
    started = time.monotonic()
    print("load average %.1f %.1f %.1f at the start" % os.getloadavg(), flush=True)
    rows = bench.run()
    print(f"\n{bench.ai} sentences left to the AI; run took {time.monotonic() - started:.0f} s; "
          "load average %.1f %.1f %.1f at the end" % os.getloadavg())
    table(rows)


if __name__ == "__main__":
    main()
