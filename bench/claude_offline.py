#!/usr/bin/python3
"""Rounds of three concurrent translations on the Claude route while the
Claude tool cannot reach its vendor, in the real executable (a
SORVANE_TEST_HOOKS build, best one with the sanitizers, -DSORVANE_SANITIZE=ON):

    scripts/in-test-session bench/claude_offline.py build-sanitize/sorvane [rounds] [pace]

The tool is tests/fixtures/claude-offline/claude, first on PATH: it plays what
the real tool prints without a network (a slow start of 0-18 s, its init
lines, four api_retry lines, then silence), so every request fails as
"network" some 4-24 s after it was sent. `pace` (default 1) multiplies the
tool's pauses: 1 keeps the real tool's timing, under which a command's answer
often comes after the engine has let go of its own hold on the page's script
context (10 s without a message). Each round starts three translations from
the main window's page at once and waits for all three answers.

Prints each round's time and the answers' error kinds; ends early, naming the
round, when the program dies, stops answering or a sanitizer reports, and then
prints the sanitizer's report (its stack). Exits 1 then, 0 after all rounds."""
import collections
import glob
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
os.environ.setdefault("SORVANE_FIXTURES", os.path.join(HERE, "../tests/fixtures"))
if len(sys.argv) > 1:
    os.environ["SORVANE_EXE"] = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
PACE = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0

# Sanitizer reports go to files of their own (a build without sanitizers ignores these).
REPORTS = tempfile.mkdtemp(prefix="sorvane-offline-reports.")
os.environ.setdefault("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:handle_abort=1:handle_sigill=1:"
                      f"handle_sigtrap=1:handle_segv=1:handle_sigbus=1:log_path={REPORTS}/asan")
os.environ.setdefault("UBSAN_OPTIONS", f"print_stacktrace=1:halt_on_error=1:log_path={REPORTS}/ubsan")

from harness import EXE, FIXTURES, Home, app_log  # noqa: E402
from webdriver import Driver  # noqa: E402

# Three translations at once; window.__round gathers each one's end: the kind
# of the error event it sent, or "done", and how the call itself ended.
ROUND = """
const ipc = window.__SORVANE_IPC__;
const round = window.__round = {ended: 0, events: [], calls: []};
for (let i = 0; i < 3; i++) {
  let last = 'none';
  ipc.invoke('next_request_id', {}).then((rid) => ipc.invoke('translate', {
      requestId: rid,
      onEvent: {__channel__: ipc.channel((e) => { if (e.type === 'error' || e.type === 'done') last = e.kind || e.type; })},
      request: {text: '明日の会議は10時からです ' + arguments[0] + '.' + i, direction: 'ja_vi', keigo: 'polite'}}))
    .then(() => 'answered', (e) => 'rejected: ' + String(e))
    .then((how) => { round.events.push(last); round.calls.push(how); round.ended++; });
}
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def reports():
    out = []
    for path in sorted(glob.glob(os.path.join(REPORTS, "*"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            out.append(f"--- {os.path.basename(path)}\n{f.read()}")
    return out


def main():
    home = Home()
    # The offline tool first on PATH, ahead of the harness's fake tools.
    home.env["PATH"] = os.path.abspath(os.path.join(FIXTURES, "claude-offline")) + ":" + home.env["PATH"]
    home.env["SORVANE_OFFLINE_PACE"] = str(PACE)
    driver = Driver(EXE, env=home.env).wait_ready()
    pid = int(subprocess.run(["pgrep", "-P", str(driver.proc.pid), "-x", os.path.basename(EXE)],
                             capture_output=True, text=True).stdout.split()[0])
    print(f"{EXE} (pid {pid}), {ROUNDS} rounds of 3 translations, tool pace {PACE:g}", flush=True)
    kinds = collections.Counter()
    failed = None
    done = 0
    try:
        for n in range(1, ROUNDS + 1):
            start = time.monotonic()
            try:
                driver.execute(ROUND, n)
                # The route's answer limit is 90 s; past that and more the program has stopped answering.
                driver.wait_for("return window.__round.ended === 3", timeout=120 + 30 * PACE)
                got = driver.execute("return JSON.stringify(window.__round)")
            except Exception as e:  # noqa: BLE001  (the session itself ends when the program dies)
                got = None
                failed = f"round {n}: {type(e).__name__}: {e}"
            if not alive(pid) and not failed:
                failed = f"round {n}: the program (pid {pid}) has ended"
            if reports() and not failed:
                failed = f"round {n}: a sanitizer reported"
            if failed:
                break
            round_ = json.loads(got)
            kinds.update(round_["events"])
            done = n
            print(f"round {n}: {time.monotonic() - start:.1f} s, {', '.join(round_['events'])}", flush=True)
    finally:
        if failed:
            print(f"FAILED in {failed}; program alive: {alive(pid)}")
        driver.quit()
        log = app_log(home)
        home.cleanup()
    print(f"rounds completed: {done} of {ROUNDS}; answers by kind: {dict(kinds)}")
    found = reports()
    for text in found:
        print(text)
    if failed:
        print("last lines of the program's log:")
        print("\n".join(log.splitlines()[-15:]))
    sys.exit(1 if failed or found else 0)


if __name__ == "__main__":
    main()
