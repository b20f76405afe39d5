#!/usr/bin/python3
"""Hotkey-to-popup benchmark of the real executable (a SORVANE_TEST_HOOKS build).

With openbox, a fake chat application holding a selection and the popup
already shown once, it fires the auto action straight at the running
instance's single-instance service (what a forwarded launch does, without
starting a second process) and measures until the popup page holds the new
payload. Prints p50 and p90 of that, and the capture's own figures from the
log: modifier wait, save, Ctrl+C to owner change and read, restore.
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
from test_popup import PopupSession  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
STAMP = ("const done = arguments[arguments.length - 1];"
         "window.__SORVANE_IPC__.addListener('popup:open', () => window.__stamps.push(Date.now()));"
         "window.__stamps = []; done(1);")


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
            bus = Gio.DBusConnection.new_for_address_sync(
                session.home.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            session.driver.execute_async(STAMP)
            times = []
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
                if i > 0:  # the first run warms the popup up
                    times.append(stamps[i] - before)
                session.driver.invoke("popup_hide")
            log = session.log()
        finally:
            session.close()
            chat.close()
    times.sort()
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


if __name__ == "__main__":
    main()
