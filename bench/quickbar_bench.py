#!/usr/bin/python3
"""Quick bar benchmark of the real executable (a SORVANE_TEST_HOOKS build).

With openbox and the fake chat application, it drags over the chat's text and
measures from the button release (xdotool's mouseup returning) until the bar's
window is mapped, the display-name cache warm after the first offer; then it
opens 30 more application windows and times the `running_apps` command.
    scripts/in-test-session bench/quickbar_bench.py build/sorvane [runs]
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
os.environ.setdefault("SORVANE_FIXTURES", os.path.join(HERE, "../tests/fixtures"))
if len(sys.argv) > 1:
    os.environ["SORVANE_EXE"] = os.path.abspath(sys.argv[1])

from Xlib import X, display  # noqa: E402

import desktop  # noqa: E402
from test_quickbar import QUICK_ACTIONS, QuickbarSession, geometry, move_to  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20


def drag(x0, y, x1):
    move_to(x0, y)
    desktop.xdotool("mousedown", 1)
    move_to(x0 + 1, y)
    move_to(x1, y)
    desktop.xdotool("mouseup", 1)


def main():
    with desktop.WindowManager():
        chat = desktop.FakeChat(text="明日の会議は10時からです\nsee you tomorrow")
        desktop.xdotool("windowmove", "--sync", chat.window, 300, 400)
        session = QuickbarSession({"quickActions": QUICK_ACTIONS})
        chat.activate()
        cx, cy = geometry(chat.window)[:2]
        line = cy + 8
        others = []
        try:
            drag(cx + 5, line, cx + 120)
            bar = session.wait_bar()
            if not bar:
                sys.exit("the bar was never shown:\n" + session.log())
            d = display.Display()
            window = d.create_resource_object("window", bar)

            def mapped():
                return window.get_attributes().map_state == X.IsViewable

            times = []
            for _ in range(RUNS):
                move_to(cx + 400, cy + 250)
                desktop.xdotool("click", 1)
                deadline = time.time() + 5
                while mapped() and time.time() < deadline:
                    time.sleep(0.002)
                drag(cx + 5, line, cx + 120)
                start = time.perf_counter()
                deadline = time.time() + 5
                while not mapped() and time.time() < deadline:
                    time.sleep(0.001)
                times.append((time.perf_counter() - start) * 1000)
            times.sort()
            print(f"gesture release to bar mapped (warm names), {RUNS} runs: p50 {statistics.median(times):.1f} ms, "
                  f"p90 {times[int(len(times) * 0.9) - 1]:.1f} ms (includes xdotool's own exit)")

            for i in range(29):
                others.append(desktop.FakeChat(name=f"app-{i}", title=f"window {i}", wm_class=f"App{i}"))
            session.use("main")
            figures = []
            for _ in range(5):
                start = time.perf_counter()
                apps = session.driver.invoke("running_apps")["ok"]
                figures.append((time.perf_counter() - start) * 1000)
            print(f"running_apps with {len(apps)} programs (30 windows): first {figures[0]:.1f} ms, "
                  f"later median {statistics.median(figures[1:]):.1f} ms (includes the WebDriver round trip)")
            d.close()
        finally:
            for other in others:
                other.close()
            session.close()
            chat.close()


if __name__ == "__main__":
    main()
