"""The include-rule checker passes the real tree and fails each planted breach."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(os.environ.get("SORVANE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
CHECKER = ROOT / "tools" / "check_layers.py"


def run(src: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECKER), str(src)], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_the_tree_passes(self):
        result = run(ROOT / "src")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_planted_breaches_fail(self):
        # (file, line planted at its top, what the message names)
        cases = [
            ("history/history.cpp", '#include "app/run.hpp"', "includes \"app/run.hpp\""),
            ("framework/logging.cpp", '#include "shell/settings.hpp"', "framework may include only"),
            ("platform/linux/machine.cpp", '#include "history/lang.hpp"', "platform may include only"),
            ("text/utf8.cpp", '#include "framework/logging.hpp"', "text may include only"),
            ("main.cpp", '#include "shell/settings.hpp"', "main.cpp may include only"),
            ("pipeline/translate.cpp", "int x = framework::App::instance().labels().size();", "App::instance()"),
            ("stray.cpp", "int stray;", "only main.cpp belongs at the root"),
        ]
        for rel, line, expected in cases:
            with self.subTest(rel=rel), tempfile.TemporaryDirectory() as tmp:
                src = pathlib.Path(tmp) / "src"
                shutil.copytree(ROOT / "src", src)
                target = src / rel
                before = target.read_text() if target.exists() else ""
                target.write_text(line + "\n" + before)
                result = run(src)
                self.assertEqual(result.returncode, 1)
                self.assertIn(expected, result.stderr)


if __name__ == "__main__":
    unittest.main()
