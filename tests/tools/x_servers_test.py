"""The X servers the tests start keep running across their clients: what one
short-lived client left on the root window is still there for the next. A
server that resets when its last client leaves (Xvfb's default) clears it, and
drops a connection made during the reset."""
import os
import pathlib
import subprocess
import sys
import unittest

ROOT = pathlib.Path(os.environ.get("SORVANE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import desktop  # noqa: E402  (the end-to-end tests' helpers)

# One client: with an argument it sets the root window's property to it, else
# it prints the property ("" when there is none). It leaves when done.
CLIENT = """
import sys
from Xlib import X, Xatom, display
d = display.Display()
root = d.screen().root
name = d.intern_atom("_SORVANE_LEFT_BY_A_CLIENT")
if sys.argv[1:]:
    root.change_property(name, Xatom.STRING, 8, sys.argv[1].encode())
    d.sync()
else:
    found = root.get_full_property(name, X.AnyPropertyType)
    print(found.value.decode() if found else "")
d.close()
"""

# The first client leaves what the second, started once the first has left, reads.
ONE_AFTER_THE_OTHER = '"$0" -c "$1" left-here && "$0" -c "$1"'


class XServers(unittest.TestCase):
    def read_after(self, command):
        run = subprocess.run(command, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout.strip()

    def test_the_test_sessions_display(self):
        self.assertEqual(self.read_after([str(ROOT / "scripts" / "in-test-session"), "sh", "-c",
                                          ONE_AFTER_THE_OTHER, sys.executable, CLIENT]), "left-here")

    def test_a_display_of_the_end_to_end_tests(self):
        # OtherDisplay starts it with the helper that the lost-display test uses too.
        with desktop.OtherDisplay(screen="640x480x24"):
            self.assertEqual(self.read_after(["sh", "-c", ONE_AFTER_THE_OTHER, sys.executable, CLIENT]), "left-here")


if __name__ == "__main__":
    unittest.main()
