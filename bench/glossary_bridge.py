#!/usr/bin/python3
"""`glossary_list` with 5,000 personal terms as the page calls it, through the
real bridge of the real executable (a SORVANE_TEST_HOOKS build):

    scripts/in-test-session bench/glossary_bridge.py build/sorvane [calls]

Prints the call's round trip in the page (invoke to the parsed list) as p50
and p95, and the main thread's CPU time per call: on average (from /proc, over
all the calls, less that of as many calls of a command with a tiny answer), and
call by call as p50 and p95 (the main thread's run time in nanoseconds from
/proc/PID/task/PID/schedstat around each call, less the median of the same
figure for the tiny command, which is what the driver's own round trip costs)."""
import json
import os
import sqlite3
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
os.environ.setdefault("SORVANE_FIXTURES", os.path.join(HERE, "../tests/fixtures"))
if len(sys.argv) > 1:
    os.environ["SORVANE_EXE"] = os.path.abspath(sys.argv[1])

from harness import EXE, Home, wait_until  # noqa: E402
from webdriver import Driver  # noqa: E402
from proc_figures import cpu_s, main_thread_ns, percentile  # noqa: E402

CALLS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
TERMS = 5000

# Calls the command `count` times one after another; answers the round trips in ms.
TIME_CALLS = """
const done = arguments[arguments.length - 1];
const ipc = window.__SORVANE_IPC__;
const times = [];
let size = 0;
(async () => {
  for (let i = 0; i < arguments[1]; i++) {
    const t = performance.now();
    const answer = await ipc.invoke(arguments[0], {});
    times.push(performance.now() - t);
    size = Array.isArray(answer) ? answer.length : 1;
  }
  done(JSON.stringify({times, size}));
})().catch((e) => done(JSON.stringify({error: String(e)})));
"""


def timed(driver, pid, command):
    """The round trips and the size of the last answer, and the main thread's CPU ms per call."""
    times, size = [], 0
    before = cpu_s(pid, task=pid)
    for _ in range(0, CALLS, 10):  # in batches: one script answers within the driver's time limit
        result = json.loads(driver.execute_async(TIME_CALLS, command, 10))
        if "error" in result:
            raise SystemExit(f"{command}: {result['error']}")
        times += result["times"]
        size = result["size"]
    return times, size, (cpu_s(pid, task=pid) - before) / len(times) * 1000


def per_call(driver, pid, command, calls):
    """The main thread's processor ms of each call, one driver round trip per call."""
    costs = []
    for _ in range(calls):
        before = main_thread_ns(pid)
        result = json.loads(driver.execute_async(TIME_CALLS, command, 1))
        if "error" in result:
            raise SystemExit(f"{command}: {result['error']}")
        costs.append((main_thread_ns(pid) - before) / 1e6)
    return costs


def main():
    home = Home()
    driver = Driver(EXE, env=home.env).wait_ready()
    try:
        pid = int(subprocess.run(["pgrep", "-P", str(driver.proc.pid), "-x", os.path.basename(EXE)],
                                 capture_output=True, text=True).stdout.split()[0])
        db = os.path.join(home.data_dir, "history.db")
        wait_until(lambda: os.path.exists(db))
        with sqlite3.connect(db, timeout=10) as con:
            con.executemany("INSERT INTO glossary_terms (ja, vi, note, created_at, kind) VALUES (?, ?, ?, ?, ?)",
                            [(f"会議資料{i}の確認", f"xác nhận tài liệu cuộc họp số {i}", "ghi chú" if i % 3 else "",
                              1_700_000_000 + i, "person" if i % 10 == 0 else "term") for i in range(TERMS)])
        times, size, list_cpu = timed(driver, pid, "glossary_list")
        if size != TERMS:
            raise SystemExit(f"glossary_list answered {size} terms, not {TERMS}")
        _, _, tiny_cpu = timed(driver, pid, "next_request_id")
        list_costs = per_call(driver, pid, "glossary_list", CALLS)
        tiny_costs = per_call(driver, pid, "next_request_id", CALLS)
        floor = percentile(tiny_costs, 50)
        print(f"glossary_list, {TERMS} terms, {CALLS} calls through the bridge:")
        print(f"  round trip in the page  p50 {percentile(times, 50):.1f} ms  p95 {percentile(times, 95):.1f} ms")
        print(f"  main thread CPU per call  {list_cpu - tiny_cpu:.2f} ms "
              f"({list_cpu:.2f} ms less {tiny_cpu:.2f} ms for a tiny answer)")
        print(f"  main thread CPU call by call  p50 {percentile(list_costs, 50) - floor:.2f} ms  "
              f"p95 {percentile(list_costs, 95) - floor:.2f} ms  (goal: p95 at most 8 ms; "
              f"less {floor:.2f} ms, the median for a tiny answer with the driver's round trip)")
    finally:
        driver.quit()
        home.cleanup()


if __name__ == "__main__":
    main()
