"""A meeting spoken by the stand-in listener in the real executable (a
SORVANE_TEST_HOOKS build), watched from its pages and its main thread; shared
by the meetings benchmarks. Set SORVANE_EXE before importing it.

- `Script`: the listener's scenario, sentence by sentence, with gates the
  benchmark releases;
- `WATCH` and `READ`: injected into a page, a 10 ms timer chain whose lateness
  is kept, the meeting events it receives and every command it calls with its
  round trip;
- `Sampler`: the main thread's run time from /proc every 2 ms, and the lines of
  the bridge's probe (SORVANE_BRIDGE_TIMES) as they come;
- `MeetingRun`: the program in a fresh home with its listener's scenario, the
  meeting it runs and the pages it shows.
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

from harness import EXE, Home, wait_until  # noqa: E402
from test_subtitle_bar_wayland import descendants  # noqa: E402
from webdriver import Driver  # noqa: E402
from proc_figures import main_thread_ns, rollup_kib  # noqa: E402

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
        """PACED sentences at a speaking pace, then a burst of BURST."""
        for _ in range(PACED):
            self.sentence(False)
            self.steps.append({"sleep": PACE})
        for _ in range(BURST):
            self.sentence(False)
            self.steps.append({"sleep": BURST_PACE})

    def gate(self, name):
        self.steps.append({"wait_file": name})


# A 10 ms timer chain whose lateness is kept; the arrival of each sentence in
# the page (its "meeting" event), and of every event the meetings tab reloads
# on, with its type; every command the page calls, with its round trip, read
# from the bridge's DOM events.
WATCH = """
const done = arguments[arguments.length - 1];
const ipc = window.__SORVANE_IPC__;
const w = window.__bench = {late: [], sentences: [], events: [], calls: [], open: new Map()};
let last = performance.now();
const tick = () => {
  const now = performance.now();
  const late = now - last - 10;
  if (late > 4) w.late.push([now, late]);
  last = now;
  setTimeout(tick, 10);
};
setTimeout(tick, 10);
ipc.addListener("meeting", (p) => {
  if (!p) return;
  const now = performance.now();
  if (p.type === "sentence") w.sentences.push(now);
  if (p.type === "sentence" || p.type === "translation" || p.type === "translationError") w.events.push([now, p.type]);
});
const replied = (id) => {
  if (w.open.has(id)) {
    const [at, cmd] = w.open.get(id);
    w.calls.push([at, performance.now(), cmd]);
    w.open.delete(id);
  }
};
document.addEventListener("sorvane:call", (e) => {
  try {
    const call = JSON.parse(String(e.detail));
    w.open.set(call.id, [performance.now(), JSON.parse(call.message).cmd]);
    document.addEventListener("sorvane:reply:" + call.id, () => replied(call.id), {once: true});
  } catch (err) {}
});
// Builds before the reply's event was named for its call: {"id":N,"envelope":"..."}.
document.addEventListener("sorvane:reply", (e) => replied(Number(/^\\{"id":(\\d+)/.exec(String(e.detail).slice(0, 40))?.[1])));
ipc.invoke("plugin:event|listen", {event: "meeting", target: ipc.label}).then(() => done(performance.now()));
"""

# What the watch saw since `from` (page time): the lateness samples, the sentence arrivals, the
# events, the calls ([asked, answered, command]); with the page's time origin (epoch ms).
READ = """
const w = window.__bench, from = arguments[0];
return JSON.stringify({origin: performance.timeOrigin, now: performance.now(), late: w.late.filter((x) => x[0] >= from),
  sentences: w.sentences.filter((t) => t >= from), events: w.events.filter((x) => x[0] >= from),
  calls: w.calls.filter((c) => c[0] >= from)});
"""

NOW = "return performance.now();"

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
    """The main thread's run time, read every 2 ms on a thread of its own: (epoch s, ns). Given
    the bridge probe's file, also each line it gains meanwhile, seen at that time: (epoch s,
    command, main-thread ms of the call's handling and of its answer's handoff, answer's bytes)."""

    def __init__(self, pid, probe=None):
        self.pid, self.samples, self.lines, self.running = pid, [], [], True
        self.probe, self.offset, self.partial = probe, 0, ""
        if probe and os.path.exists(probe):
            self.offset = os.path.getsize(probe)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            now = time.time()
            self.samples.append((now, main_thread_ns(self.pid)))
            if self.probe:
                self.read_probe(now)
            time.sleep(0.002)

    def read_probe(self, now):
        try:
            with open(self.probe, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        *whole, self.partial = (self.partial + data.decode(errors="replace")).split("\n")
        for line in whole:
            command, call, answer, size = line.split()
            self.lines.append((now, command, int(call) / 1000, int(answer) / 1000, int(size)))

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


class MeetingRun:
    """The program in a fresh home (an unlocked keyring with the speech key, onboarded, Vietnamese,
    subtitles on; `settings` on top), its listener playing a script, and the meeting it runs."""

    def __init__(self, settings=None):
        self.home = Home()
        self.home.keyring((("soniox-api-key", "sx-bench-key"),))
        self.folder = self.home.root
        self.db = os.path.join(self.home.data_dir, "history.db")
        self.times = os.path.join(self.folder, "bridge-times")
        self.driver = None
        os.makedirs(self.home.config_dir, exist_ok=True)
        with open(os.path.join(self.home.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarded": True, "language": "vi", "meetingSubtitles": True, "autoUpdateCheck": False,
                       **(settings or {})}, f)

    def launch(self, script):
        """Starts the program with the bridge's probe on, its listener to play `script`."""
        scenario = os.path.join(self.folder, "meeting.jsonl")
        with open(scenario, "w", encoding="utf-8") as f:
            for step in script.steps:
                f.write(json.dumps(step, ensure_ascii=False) + "\n")
        env = self.home.env
        env["SORVANE_LISTENER_WAV"] = scenario
        env["SORVANE_TELEMETRY_URL"] = "http://127.0.0.1:9/v1/telemetry"
        env["SORVANE_BRIDGE_TIMES"] = self.times
        self.driver = Driver(EXE, env=env).wait_ready()
        self.pid = next(p for p, _ in descendants(self.driver.proc.pid) if exe_of(p) == os.path.realpath(EXE))

    def start_meeting(self):
        """Starts the meeting from the main window, waits for the subtitles window and watches both pages."""
        self.driver.switch_to(self.driver.handles_by_label()["main"])
        started = self.driver.invoke("meeting_start", {"target": "zoom"})
        if "ok" not in started:
            raise SystemExit(f"meeting_start: {started}")
        if not wait_until(lambda: "subtitles" in self.driver.handles_by_label(), timeout=30):
            raise SystemExit("no subtitles window")
        self.handles = self.driver.handles_by_label()
        for label in ("main", "subtitles"):
            self.in_window(label, WATCH, sync=False)

    def close(self):
        if self.driver:
            self.driver.quit()
        self.home.cleanup()

    def web_process(self):
        pids = [p for p, _ in descendants(self.pid) if exe_of(p).endswith("/WebKitWebProcess")]
        if len(pids) != 1:
            raise SystemExit(f"expected one web process, found {pids}")
        return pids[0]

    def release(self, gate):
        open(os.path.join(self.folder, gate), "w").close()

    def stored(self):
        """The running (newest) meeting's stored sentences, and those of them in Japanese not yet translated."""
        try:
            with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True, timeout=10) as con:
                return con.execute("SELECT COUNT(*), COUNT(*) FILTER (WHERE lang = 'ja' AND translation IS NULL) "
                                   "FROM meeting_sentences WHERE meeting_id = (SELECT MAX(id) FROM meetings)").fetchone()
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
