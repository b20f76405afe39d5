#!/usr/bin/python3
"""The meetings tab showing an ended meeting while another one runs, over a
year of stored meetings, through the real executable (a SORVANE_TEST_HOOKS
build) with the stand-in listener:

    scripts/in-test-session bench/meetings_history.py build/sorvane [meetings] [sentences each]

Before the benchmark proper, the program is started once to create its
history.db and quit; the file is then filled in one transaction with ended
meetings (500 of 700 sentences each by default: two meetings a working day
for a year), spread over the past year, most sentences translated. The
history is kept for ever ("retentionMonths": 0), so none of it is deleted at
start.

The program is then started again and a meeting runs. After a warm-up, two
phases follow, each once the main thread has been back at rest for 3 s
(opening the tab and choosing a meeting set off work there that starts
seconds later and is no burst's), each of three rounds of five sentences at a speaking pace (one
every 1.8 s, each Japanese one translated by the listener at once) and a burst
of ten (one every 0.15 s):
  - with the meetings tab closed: the floor;
  - with the tab open on an ended meeting (the first in its list after the
    running one, clicked).
The tab reads again at most once per 500 ms on sentence and translation
events: a burst is what it handles as one, from an event that finds no
reading waiting to the next such event (at most 1.8 s), read from the events'
arrival in the main page. Printed, with the targets beside them:
  - the calls the main page made in each phase, by command;
  - the native main thread's processor time per burst: the bridge's probe
    (SORVANE_BRIDGE_TIMES: each call's handling and its answer's handoff on
    the main thread) for every call the page made in the burst, summed; and
    the main thread's run time over the burst (/proc/PID/task/PID/schedstat,
    read every 2 ms) less that of the same burst with the tab closed (the
    subtitles window's animation keeps the thread busy in both: noisy);
  - the main page's largest stall: the largest lateness of a 10 ms timer chain
    injected into it (the pages share one web process);
  - for context, what one `meetings_list` call costs at this history size.
"""
import collections
import json
import os
import random
import sqlite3
import sys
import time

if len(sys.argv) > 1:
    os.environ["SORVANE_EXE"] = os.path.abspath(sys.argv[1])

from meeting_watch import (EN, JA, PACE, PACED, BURST, BURST_PACE, READ, NOW, CLICK_TAB, MARK, VI,  # noqa: E402
                           MeetingRun, Sampler, Script)
from harness import App, scaled, wait_until  # noqa: E402
from proc_figures import main_thread_ns, percentile  # noqa: E402

MEETINGS = int(sys.argv[2]) if len(sys.argv) > 2 else 500
EACH = int(sys.argv[3]) if len(sys.argv) > 3 else 700
ROUNDS = 3  # rounds of paced sentences and a burst per phase
WAIT = 500  # ms: the tab reads again at most once in this time
STORED = "¶"  # every stored sentence carries STORED, its meeting's number and its own
LIST_CALLS = 20  # `meetings_list` calls for its cost alone
RUNNING = "đang họp"  # a running meeting's duration in the tab's list (Vietnamese)
TARGET_MAIN_MS, TARGET_STALL_MS = 2, 50

# Waits for the meetings tab's list, clicks the first meeting in it that is not
# running, and answers once sentence rows of a stored meeting are shown.
OPEN_ENDED = """
const done = arguments[arguments.length - 1];
const stored = arguments[0], running = arguments[1];
const t0 = performance.now();
let clicked = null;
const step = () => {
  const tab = document.querySelector('[data-tab="meetings"]');
  const buttons = tab ? [...tab.querySelectorAll("nav button")] : [];
  if (clicked === null && buttons.some((b) => b.textContent.includes(running))) {
    clicked = buttons.find((b) => !b.textContent.includes(running)) || false;
    if (clicked) clicked.click();
  }
  if (clicked === false) { done(JSON.stringify({error: "no ended meeting in the list"})); return; }
  if (clicked && [...tab.querySelectorAll("li")].some((li) => li.textContent.includes(stored))) {
    done(JSON.stringify({ms: performance.now() - t0, title: clicked.innerText.replace(/\\s+/g, " ").trim()}));
    return;
  }
  if (performance.now() - t0 > 30000) { done(JSON.stringify({error: "no stored meeting's rows after 30 s"})); return; }
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""

# What the meetings tab shows: the chosen meeting's entry, and its rows of stored and of running meetings.
SHOWN = """
const tab = document.querySelector('[data-tab="meetings"]');
const chosen = tab && tab.querySelector('nav button[aria-current="page"]');
const rows = tab ? [...tab.querySelectorAll("li")].map((li) => li.textContent) : [];
return JSON.stringify({chosen: chosen ? chosen.innerText.replace(/\\s+/g, " ").trim() : null, stored: rows.filter((t) => t.includes(arguments[0])).length,
  running: rows.filter((t) => t.includes(arguments[1])).length});
"""

# The ms since the last event the watch saw in the page (all of them before it saw one).
SINCE_LAST_EVENT = "const e = window.__bench.events; return performance.now() - (e.length ? e[e.length - 1][0] : 0);"


def main_thread_bins(pid, count):
    """The main thread's run time in ms in each of the next `count` half seconds."""
    bins, last = [], main_thread_ns(pid)
    for _ in range(count):
        time.sleep(0.5)
        now = main_thread_ns(pid)
        bins.append((now - last) / 1e6)
        last = now
    return bins


def wait_quiet(pid, level, span=3.0, timeout=30.0):
    """Waits until the main thread has run no more than `level` ms in each half second of the last
    `span` seconds: what opening the tab or a meeting set off, some of it seconds later, is over.
    Answers the seconds waited, or None at the timeout."""
    began, bins = time.monotonic(), []
    while time.monotonic() - began < scaled(timeout):
        bins += main_thread_bins(pid, 1)
        if len(bins) >= span * 2 and max(bins[-int(span * 2):]) <= level:
            return time.monotonic() - began
    return None


def history_ready(db):
    """Whether the program has made its history file with the meetings' tables."""
    try:
        with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=1) as con:
            return con.execute("SELECT COUNT(*) FROM sqlite_master WHERE name = 'meeting_sentences'").fetchone()[0] == 1
    except sqlite3.Error:
        return False


def fill_history(db, meetings, each):
    """Ended meetings over the past year, the newest ended less than a day ago; 95% of the sentences translated.
    Answers the sentences written and the seconds it took."""
    rng = random.Random(1)
    year = 365 * 86_400_000
    now = int(time.time() * 1000)
    began = time.monotonic()
    con = sqlite3.connect(db)
    with con:
        for m in range(1, meetings + 1):
            started = now - year + (m - 1) * (year // meetings) + rng.randrange(1_800_000)
            rows, at = [], 0
            for k in range(1, each + 1):
                at += 3000 + rng.randrange(4000)
                japanese = k % 5 < 3
                source = (JA if japanese else EN)[k % (len(JA) if japanese else len(EN))] + f" {STORED}{m}.{k}"
                translation = None if k % 20 == 7 else VI[k % len(VI)] + f" {STORED}{m}.{k}"
                rows.append((at, at + 1500 + rng.randrange(2500), "ja" if japanese else "en", source, translation))
            meeting = con.execute("INSERT INTO meetings (app, started_at, ended_at, listen, translator) "
                                  "VALUES (?, ?, ?, 'soniox', 'soniox')",
                                  ("zoom" if m % 3 else "teams", started, started + rows[-1][1] + 5000)).lastrowid
            con.executemany("INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source, translation) "
                            "VALUES (?, ?, ?, ?, ?, ?)", ((meeting, *row) for row in rows))
    con.close()
    return meetings * each, time.monotonic() - began


class Bench(MeetingRun):
    def __init__(self):
        super().__init__({"retentionMonths": 0})
        # The program makes its own file, at its own version; then the history goes in.
        app = App(self.home, "--background")
        try:
            made = wait_until(lambda: history_ready(self.db), timeout=30)
        finally:
            out = app.stop()
        if not made or app.proc.returncode != 0:
            raise SystemExit(f"the program did not make its history (status {app.proc.returncode}):\n{out[-3000:]}")
        self.filled = fill_history(self.db, MEETINGS, EACH)
        script = Script()
        self.counts = {}  # the running meeting's sentences at the end of each part
        for part, rounds in (("warm", 1), ("closed", ROUNDS), ("open", ROUNDS)):
            script.gate(part)
            for r in range(rounds):
                if r:
                    script.steps.append({"sleep": PACE})
                script.phase()
            self.counts[part] = script.count
        script.gate("end")
        self.launch(script)

    def list_cost(self, calls):
        """`meetings_list` called `calls` times from the main page: its answer's length and the probe's lines."""
        self.driver.switch_to(self.handles["main"])
        sampler = Sampler(self.pid, self.times)
        for _ in range(calls):
            answer = self.driver.invoke("meetings_list")
            if "ok" not in answer:
                raise SystemExit(f"meetings_list: {answer}")
        wait_until(lambda: sum(line[1] == "meetings_list" for line in sampler.lines) >= calls, timeout=5, step=0.01)
        sampler.stop()
        return len(answer["ok"]), [line for line in sampler.lines if line[1] == "meetings_list"]

    def wait_quiet(self):
        """Waits for the main thread to be back at rest (within half as much again, and 2 ms)."""
        return wait_quiet(self.pid, self.rest * 0.75 + 2)

    def wait_bursts_over(self):
        """Waits until the last burst is over: PACE after the main page's last event."""
        while (since := self.in_window("main", SINCE_LAST_EVENT)) < PACE * 1000:
            time.sleep((PACE * 1000 - since) / 1000 + 0.05)

    def phase(self, gate):
        """Releases the listener's part `gate` and waits for it to end: what the main page saw, and the sampler."""
        since = self.in_window("main", NOW)
        sampler = Sampler(self.pid, self.times)
        self.release(gate)
        self.wait_stored(self.counts[gate], timeout=180)
        self.wait_bursts_over()
        sampler.stop()
        return json.loads(self.in_window("main", READ, since)), sampler

    def run(self):
        try:
            self.handles = {"main": self.driver.handles_by_label()["main"]}
            listed, first = self.list_cost(1)
            if listed != MEETINGS:
                raise SystemExit(f"the program lists {listed} meetings of the {MEETINGS} stored")
            self.start_meeting()
            self.release("warm")
            self.wait_stored(self.counts["warm"], translated=True, timeout=180)
            self.wait_bursts_over()
            # The main thread at rest: the subtitles window keeps it a little busy.
            self.rest = percentile(main_thread_bins(self.pid, 10), 50) * 2
            self.quiet = [self.wait_quiet()]
            closed = self.phase("closed")
            if not self.in_window("main", CLICK_TAB, "Cuộc họp"):
                raise SystemExit("no meetings tab button")
            self.driver.switch_to(self.handles["main"])
            tab = json.loads(self.driver.execute_async(OPEN_ENDED, STORED, RUNNING))
            if "error" in tab:
                raise SystemExit(f"opening an ended meeting: {tab['error']}")
            self.quiet.append(self.wait_quiet())
            opened = self.phase("open")
            shown = json.loads(self.in_window("main", SHOWN, STORED, MARK))
            if shown["chosen"] != tab["title"] or not shown["stored"] or shown["running"]:
                raise SystemExit(f"the tab no longer shows the ended meeting: {shown}, chosen {tab['title']!r}")
            _, warm = self.list_cost(LIST_CALLS)
            self.release("end")
        finally:
            self.close()
        return first, warm, tab, closed, opened


def bursts(seen):
    """The bursts the page handled, as (start, end) in page ms: each from an event that found no
    reading waiting, to the next such event or PACE later, whichever comes first."""
    starts = []
    for t, _ in seen["events"]:
        if not starts or t >= starts[-1] + WAIT:
            starts.append(t)
    ends = starts[1:] + [seen["now"]]
    return [(a, min(b, a + PACE * 1000)) for a, b in zip(starts, ends)]


def probed_calls(seen, sampler):
    """The page's calls as (asked, answered, command, main-thread ms): the probe's line of the same
    command seen from the asking to shortly after the answer (None if the build has no probe)."""
    origin, free, calls = seen["origin"], list(sampler.lines), []
    for a, b, command in sorted(seen["calls"], key=lambda c: c[1]):
        low, high = (origin + a) / 1000 - 0.005, (origin + b) / 1000 + 0.1
        line = next((x for x in free if x[1] == command and low <= x[0] <= high), None)
        if line:
            free.remove(line)
        calls.append((a, b, command, line[2] + line[3] if line else None))
    return calls


def per_burst(seen, calls, sampler):
    """Per burst: (its calls, the probe's main-thread ms of them summed, the main thread's run
    time over it in ms, the page's largest stall in it)."""
    origin, out = seen["origin"], []
    for a, b in bursts(seen):
        mine = [c for c in calls if a <= c[0] < b]
        run = (sampler.at((origin + b) / 1000) - sampler.at((origin + a) / 1000)) / 1e6
        stall = max([late for at, late in seen["late"] if a <= at < b], default=0.0)
        out.append((mine, sum(c[3] or 0 for c in mine), run, stall))
    return out


def against_closed(open_bursts, closed_bursts, closed_sampler, seen):
    """Each open burst's main-thread run time less that of the same burst of the closed phase (the
    same sentences); by the closed phase's mean rate when the two phases' bursts do not pair up."""
    if len(open_bursts) == len(closed_bursts):
        return [o[2] - c[2] for o, c in zip(open_bursts, closed_bursts)]
    return [o[2] - closed_sampler.rate() * (b - a) / 1e9 for o, (a, b) in zip(open_bursts, bursts(seen))]


def by_command(seen):
    counted = collections.Counter(c[2] for c in seen["calls"])
    named = [f"{name} {counted.pop(name, 0)}" for name in ("meetings_list", "meeting_sentences")]
    return ", ".join(named + [f"{name} {n}" for name, n in sorted(counted.items())])


def figures(values):
    return f"p50 {percentile(values, 50):.1f} ms, max {max(values, default=0):.1f} ms"


def verdict(value, target, what=""):
    return f"[target {what}≤ {target} ms: {'met' if value <= target else 'MISSED'}]"


def report(bench, first, warm, tab, closed, opened):
    sentences, took = bench.filled
    print(f"history: {MEETINGS} ended meetings of {EACH} sentences ({sentences:,}, 95% translated) over the past "
          f"year, written in {took:.1f} s; the program lists all {MEETINGS}")
    probed = bool(first)
    if probed:
        _, _, call, answer, size = first[0]
        total = [w[2] + w[3] for w in warm]
        print(f"meetings_list at this size (bridge probe, main thread): first call after start {call + answer:.1f} ms; "
              f"warm, {len(warm)} calls: p50 {percentile(total, 50):.1f} ms min {min(total):.1f} ms "
              f"max {max(total):.1f} ms (the call's handling p50 {percentile([w[2] for w in warm], 50):.1f} ms; "
              f"answer {size / 1000:.0f} kB)")
    else:
        print("meetings_list at this size: the build has no bridge probe")
    print(f"\neach phase: {ROUNDS} rounds of {PACED} sentences every {PACE} s and {BURST} every {BURST_PACE} s; "
          f"a burst: the events the tab handles with one reading (it reads again at most once per {WAIT} ms)")
    print(f"the tab opened on an ended meeting ({tab['title']}) in {tab['ms']:.0f} ms")
    waits = ", ".join("not within 30 s" if w is None else f"{w:.1f} s" for w in bench.quiet)
    print(f"main thread at rest {bench.rest:.0f} ms/s; each phase began once it had been back at rest for 3 s: "
          f"waited {waits} (tab closed, tab open)")
    phases = {}
    for name, (seen, sampler) in (("tab closed", closed), ("tab open on an ended meeting", opened)):
        calls = probed_calls(seen, sampler)
        each = phases[name] = per_burst(seen, calls, sampler)
        print(f"\n{name}: {len(each)} bursts, {len(seen['sentences'])} sentences seen by the main page")
        print(f"  calls by the main page: {by_command(seen)}")
        for command in sorted({c[2] for c in calls}):
            ms = [c[3] for c in calls if c[2] == command and c[3] is not None]
            missing = sum(c[2] == command and c[3] is None for c in calls)
            if ms or probed:
                print(f"    {command}: main thread per call (bridge probe) {figures(ms)}"
                      + (f"; {missing} calls without a probe line" if missing else ""))
        stall = max([late for _, late in seen["late"]], default=0.0)
        print(f"  main page's largest stall {stall:.0f} ms; per burst {figures([b[3] for b in each])}")
    closed_bursts, open_bursts = phases.values()
    proc = against_closed(open_bursts, closed_bursts, closed[1], opened[0])
    stall = max([late for _, late in opened[0]["late"]], default=0.0)
    print("\nwith the tab open on an ended meeting, per burst:")
    if probed:
        probe = [b[1] for b in open_bursts]
        print(f"  native main thread, the page's calls (bridge probe): {figures(probe)}, mean "
              f"{sum(probe) / max(len(probe), 1):.1f} ms  {verdict(percentile(probe, 50), TARGET_MAIN_MS, 'p50 ')}")
    print(f"  native main thread, /proc less the same burst with the tab closed: {figures(proc)}, mean "
          f"{sum(proc) / max(len(proc), 1):.1f} ms" + ("" if probed else
                                                       f"  {verdict(percentile(proc, 50), TARGET_MAIN_MS, 'p50 ')}"))
    print(f"  main page's largest stall over the phase: {stall:.0f} ms  {verdict(stall, TARGET_STALL_MS)}")


def main():
    if not os.environ.get("DISPLAY"):
        sys.exit("needs an X server: run it under scripts/in-test-session")
    print("load average %.1f %.1f %.1f at the start" % os.getloadavg(), flush=True)
    started = time.monotonic()
    bench = Bench()
    results = bench.run()
    report(bench, *results)
    print(f"\nrun took {time.monotonic() - started:.0f} s; load average %.1f %.1f %.1f at the end" % os.getloadavg())


if __name__ == "__main__":
    main()
