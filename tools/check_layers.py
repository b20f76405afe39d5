#!/usr/bin/env python3
"""Checks the include rules between the folders of src/.

Layers, lowest first: text; framework and platform; the subsystem folders;
app. A file may include its own layer and the layers below it, with two
narrowings: framework includes only text and framework (it is a general
desktop layer that knows no product), and main.cpp includes only app.
Nothing but main.cpp may sit at the root of src/, and only the framework and
the composition root (app) may reach the application object through
App::instance(): everything else is handed what it needs.

Usage: check_layers.py SRC_DIR [STAMP]  (writes STAMP when the tree passes)
"""
import pathlib
import re
import sys

SUBSYSTEMS = {"shell", "history", "pipeline", "provider", "ai", "accounts", "cloud", "net", "popup", "hotkeys",
              "quickbar", "meetings", "subtitles", "telemetry", "updates"}

ALLOWED = {
    "text": {"text"},
    "framework": {"text", "framework"},
    "platform": {"text", "framework", "platform"},
    "app": {"text", "framework", "platform", "app"} | SUBSYSTEMS,
}
for name in SUBSYSTEMS:
    ALLOWED[name] = {"text", "framework", "platform"} | SUBSYSTEMS

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
INSTANCE = re.compile(r"\bApp::instance\s*\(")


def check(src: pathlib.Path) -> list[str]:
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".h"} or not path.is_file():
            continue
        rel = path.relative_to(src)
        if len(rel.parts) == 1:
            if rel.name != "main.cpp":
                problems.append(f"{rel}: only main.cpp belongs at the root of src/; move it into its subsystem's folder")
                continue
            allowed = {"app"}
        else:
            layer = rel.parts[0]
            if layer not in ALLOWED:
                problems.append(f"{rel}: folder '{layer}' is not a known layer; add it to tools/check_layers.py")
                continue
            allowed = ALLOWED[layer]
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            if "/" not in target:
                if len(rel.parts) == 1 or not (path.parent / target).exists():
                    problems.append(f"{rel}: include \"{target}\" by its path from src/")
                continue
            target_layer = target.split("/", 1)[0]
            if target_layer not in allowed:
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{rel}:{line}: includes \"{target}\", but {rel.parts[0] if len(rel.parts) > 1 else 'main.cpp'} "
                                f"may include only {', '.join(sorted(allowed))}")
        if len(rel.parts) > 1 and rel.parts[0] not in {"framework", "app"}:
            for match in INSTANCE.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{rel}:{line}: looks up the application through App::instance(); take it as an argument")
    return problems


def main() -> int:
    src = pathlib.Path(sys.argv[1])
    problems = check(src)
    for p in problems:
        print(f"layer rule broken: {p}", file=sys.stderr)
    if problems:
        return 1
    if len(sys.argv) > 2:
        pathlib.Path(sys.argv[2]).write_text("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
