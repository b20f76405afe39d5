"""The pages' import checker passes the real tree and fails each planted breach and circle."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(os.environ.get("SORVANE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
CHECKER = ROOT / "tools" / "check_page_imports.py"
PAGES = ROOT / "ui" / "src"


def run(src: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECKER), str(src)], capture_output=True, text=True)


class CheckPageImports(unittest.TestCase):
    def planted(self, rel: str, text: str, replacing: str = "") -> subprocess.CompletedProcess:
        """The checker's answer for a copy of the pages with `text` put at the top of `rel`
        (or in place of `replacing`)."""
        with tempfile.TemporaryDirectory() as tmp:
            src = pathlib.Path(tmp) / "src"
            shutil.copytree(PAGES, src)
            target = src / rel
            target.parent.mkdir(parents=True, exist_ok=True)
            before = target.read_text() if target.exists() else ""
            if replacing:
                self.assertIn(replacing, before)
                target.write_text(before.replace(replacing, text))
            else:
                target.write_text(text + "\n" + before)
            return run(src)

    def test_the_tree_passes(self):
        result = run(PAGES)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_upward_imports_fail(self):
        # (file, line planted at its top, what the message names)
        cases = [
            ("util/text.ts", 'import { invoke } from "../bridge/bridge";', "util may import only util"),
            ("bridge/desktop.ts", 'import { settingsDefaults } from "../state/settings";',
             'bridge/desktop.ts:1: imports "../state/settings" (state/settings.ts), which sits above it: '
             "bridge may import only util, bridge"),
            # A type names the level above as much as a value does.
            ("state/quickActions.tsx", 'import type { ButtonProps } from "../kit/kit";',
             "state may import only util, bridge, state"),
            ("kit/sections.tsx", 'import { StreamedText } from "../popup/StreamedText";', "kit may import only"),
            # The parts in their order, and never a page.
            ("accounts/accounts.ts", 'import { cloudLabel } from "../cloud/cloud";', "accounts may import only"),
            ("review/issues.ts", 'import { AccountCheck } from "../accounts/AccountCheck";', "review may import only"),
            ("report/report.ts", 'const page = () => import("../main/MainWindow");', "(main/MainWindow.tsx)"),
            ("ai/choices.ts", 'export { SettingsPage } from "../settings/SettingsPage";', "ai may import only"),
            ("popup/run.ts", 'import {\n  AppRoot,\n} from "../shell";', "popup/run.ts:1: imports \"../shell\""),
            ("bridge/bridge.ts", 'import "../index.css";', "bridge may import only"),
            # Imports that do not start their line.
            ("util/values.ts", 'import {pickText} from "./text"; import {classNames} from "../kit/kit";',
             'util/values.ts:1: imports "../kit/kit" (kit/kit.tsx), which sits above it: util may import only util'),
            ("util/values.ts", 'export const zz = 1; export { classNames } from "../kit/kit";',
             'util/values.ts:1: imports "../kit/kit" (kit/kit.tsx)'),
            ("state/lang.ts", 'type Kit = typeof import("../kit/kit");', "state may import only util, bridge, state"),
            ("state/lang.ts", "export const load = (name: string) => import(name);",
             "state/lang.ts:1: imports a module named only at run time"),
            ("extra/thing.ts", "export const thing = 1;", "folder 'extra' has no place"),
            ("state/lang.ts", 'import { gone } from "./missing";', "imports \"./missing\", which is no file"),
        ]
        for rel, line, expected in cases:
            with self.subTest(rel=rel, line=line):
                result = self.planted(rel, line)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(expected, result.stderr)

    def test_circles_fail_with_their_files(self):
        cases = [
            # The loop the pages once had, bridge to state to kit and back.
            ("bridge/desktop.ts", 'import { Kbd } from "../kit/kit";',
             "import circle: bridge/desktop.ts -> kit/kit.tsx -> bridge/desktop.ts"),
            # Through an import in the middle of a line.
            ("bridge/desktop.ts", 'export const zz = 1; import { Kbd } from "../kit/kit";',
             "import circle: bridge/desktop.ts -> kit/kit.tsx -> bridge/desktop.ts"),
            # Within one folder, through a type only.
            ("state/hotkeys.ts", 'import type { Settings } from "./settings";',
             "import circle: state/hotkeys.ts -> state/settings.ts -> state/hotkeys.ts"),
            # Between pages, which may otherwise import one another.
            ("quickbar/QuickbarSettings.tsx", 'import { SettingsPage } from "../settings/SettingsPage";',
             "import circle: quickbar/QuickbarSettings.tsx -> settings/SettingsPage.tsx -> quickbar/QuickbarSettings.tsx"),
        ]
        for rel, line, expected in cases:
            with self.subTest(rel=rel):
                result = self.planted(rel, line)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(expected, result.stderr)

    def test_an_exception_no_longer_used_fails(self):
        # Once the shared view has moved out of the popup's folder, its exception has to go too.
        result = self.planted("review/ReviewView.tsx", 'import { StreamedText } from "../kit/StreamedText";',
                              replacing='import { StreamedText } from "../popup/StreamedText";')
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("review/ReviewView.tsx no longer imports popup/StreamedText.tsx", result.stderr)

    def test_what_is_no_import_passes(self):
        cases = [
            ("bridge/bridge.ts", '// import { settingsDefaults } from "../state/settings";'),
            ("bridge/bridge.ts", '/*\nimport { Button } from "../kit/kit";\n*/'),
            ("bridge/bridge.ts", 'export const sample = "import(\'../main/MainWindow\')";'),
            # Tests are outside the bundle and assemble what they test with anything.
            ("bridge/desktop.test.tsx", 'import { SettingsPage } from "../settings/SettingsPage";'),
        ]
        for rel, line in cases:
            with self.subTest(rel=rel, line=line):
                result = self.planted(rel, line)
                self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
