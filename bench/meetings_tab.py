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
import json
import os
import sys
import time

if len(sys.argv) > 1:
    os.environ["SORVANE_EXE"] = os.path.abspath(sys.argv[1])

from meeting_watch import (BURST, BURST_PACE, CLICK_TAB, MARK, NOW, PACE, PACED, READ, SETTLE, MeetingRun,  # noqa: E402
                           Sampler, Script, memory_mib)
from proc_figures import cpu_s, percentile  # noqa: E402

SIZES = [int(n) for n in (sys.argv[2] if len(sys.argv) > 2 else "500,2000,6000").split(",")]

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


class Bench(MeetingRun):
    def __init__(self):
        super().__init__()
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
        self.launch(script)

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
                reloads = [c for c in seen["calls"] if c[2] == "meeting_sentences"]
                cost["calls"] = [b - a for a, b, _ in reloads]
                # Each call's window, from the page's asking to its answer, in epoch seconds.
                cost["windows"] = [((seen["origin"] + a) / 1000, (seen["origin"] + b) / 1000) for a, b, _ in reloads]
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
            self.start_meeting()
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
            self.close()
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
