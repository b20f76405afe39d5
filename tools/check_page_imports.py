#!/usr/bin/env python3
"""Checks the import rules between the folders of the pages (ui/src).

Levels, lowest first:
  util      small helpers with no knowledge of the pages
  bridge    the command bridge and the desktop facts behind it
  state     the settings, the store and the page models
  kit       the controls every page draws from
  parts     report < accounts < cloud < ai, and review: views shared by
            several pages
  pages     the pages (main, onboarding, popup, quickbar, subtitles) and the
            main-window tabs and settings parts (glossary, writing, meetings,
            settings, updates)
  root      main.tsx and shell.tsx, which load the pages

A module may import its own folder and the levels below it. A part may import
only the parts before it in its own order; pages may import one another. Type
imports count like any other. Whatever the levels allow, no module may reach
itself again through its imports: any circle fails, with the files it passes
through. The imports are read by page_imports.mjs with the parser of the
pages' bundler, wherever they stand. Tests (*.test.ts, *.test.tsx) are not
checked: they are not part of the bundle and may assemble what they test with
anything.

Usage: check_page_imports.py SRC_DIR [STAMP]  (writes STAMP when the tree passes)
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

SHARED = ["util", "bridge", "state", "kit"]
PARTS = ["report", "accounts", "cloud", "ai"]
OTHER_PARTS = ["review"]
PAGES = ["main", "onboarding", "popup", "quickbar", "subtitles", "glossary", "writing", "meetings", "settings",
         "updates"]
ROOT = "(root)"

# Imports a part makes into a page folder, each with the reason it stands.
PART_EXCEPTIONS = {
    ("ai/AiConnections.tsx", "settings/frame.tsx"):
        "a settings part: it is handed the settings frame's group and row and names only their types",
    ("review/ReviewView.tsx", "popup/StreamedText.tsx"):
        "the streamed text view is shared with the popup and still lives in its folder",
}


def allowed_folders() -> dict[str, set[str]]:
    allowed: dict[str, set[str]] = {}
    for i, name in enumerate(SHARED):
        allowed[name] = set(SHARED[: i + 1])
    for i, name in enumerate(PARTS):
        allowed[name] = set(SHARED) | set(PARTS[: i + 1])
    for name in OTHER_PARTS:
        allowed[name] = set(SHARED) | {name}
    for name in PAGES:
        allowed[name] = set(SHARED) | set(PARTS) | set(OTHER_PARTS) | set(PAGES)
    allowed[ROOT] = set(allowed["main"]) | {ROOT}
    return allowed


ALLOWED = allowed_folders()
SOURCE_SUFFIXES = (".ts", ".tsx")

# The imports of every module, read by tools/page_imports.mjs with the parser
# of the pages' bundler: every import, re-export, dynamic import() and type
# import wherever it stands in a line, and nothing in a comment or a text.
READER = pathlib.Path(__file__).resolve().with_name("page_imports.mjs")


def imports_of(paths: list[pathlib.Path]) -> dict[str, list | dict]:
    """For each file, [line, specifier or None] of its imports, or {"error": text}."""
    node = shutil.which("node")
    if node is None:
        raise SystemExit("check_page_imports.py: node is needed to read the pages' imports (scripts/setup installs it)")
    done = subprocess.run([node, str(READER), *map(str, paths)], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"check_page_imports.py: reading the pages' imports failed:\n{done.stderr}")
    return json.loads(done.stdout)


def resolve(src: pathlib.Path, importer: pathlib.Path, spec: str) -> pathlib.Path | None:
    base = pathlib.Path(os.path.normpath(importer.parent / spec))
    for candidate in (base, *(base.with_name(base.name + s) for s in SOURCE_SUFFIXES),
                      *(base / f"index{s}" for s in SOURCE_SUFFIXES)):
        if candidate.is_file():
            return candidate.relative_to(src) if candidate.is_relative_to(src) else None
    return None


def folder(rel: pathlib.Path) -> str:
    return rel.parts[0] if len(rel.parts) > 1 else ROOT


def is_test(rel: pathlib.Path) -> bool:
    return rel.name.endswith((".test.ts", ".test.tsx"))


def find_circles(graph: dict[str, list[str]]) -> list[list[str]]:
    """One circle for each group of modules that reach one another, as the files it passes through."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    on_stack: set[str] = set()
    stack: list[str] = []
    groups: list[list[str]] = []

    def visit(start: str) -> None:
        # Tarjan's strongly connected components, iteratively, so deep chains cannot overflow.
        work = [(start, iter(graph.get(start, [])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = len(index)
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(graph.get(nxt, []))))
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    group = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        group.append(member)
                        if member == node:
                            break
                    if len(group) > 1 or node in graph.get(node, []):
                        groups.append(group)

    for node in sorted(graph):
        if node not in index:
            visit(node)

    circles = []
    for group in groups:
        members = set(group)
        first = min(group)
        # The shortest way from the group's first file back to itself.
        came_from = {first: None}
        queue = [first]
        end = None
        while queue and end is None:
            nxt_queue = []
            for node in queue:
                for nxt in sorted(graph.get(node, [])):
                    if nxt == first:
                        end = node
                        break
                    if nxt in members and nxt not in came_from:
                        came_from[nxt] = node
                        nxt_queue.append(nxt)
                if end is not None:
                    break
            queue = nxt_queue
        path = [end]
        while came_from[path[-1]] is not None:
            path.append(came_from[path[-1]])
        circles.append(list(reversed(path)) + [first])
    return sorted(circles)


def check(src: pathlib.Path) -> list[str]:
    problems = []
    graph: dict[str, list[str]] = {}
    excepted: set[tuple[str, str]] = set()
    modules = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(src)
        if is_test(rel):
            continue
        name = folder(rel)
        if name not in ALLOWED:
            problems.append(f"{rel}: folder '{name}' has no place in the page levels; add it to tools/check_page_imports.py")
            continue
        modules.append(path)
    read = imports_of(modules) if modules else {}
    for path in modules:
        rel = path.relative_to(src)
        name = folder(rel)
        edges = graph.setdefault(rel.as_posix(), [])
        found = read[str(path)]
        if isinstance(found, dict):
            problems.append(f"{rel}: does not parse: {found['error']}")
            continue
        for line, spec in found:
            if spec is None:
                problems.append(f"{rel}:{line}: imports a module named only at run time, whose level cannot be checked")
                continue
            if not spec.startswith("."):
                continue
            target = resolve(src, path, spec)
            if target is None:
                problems.append(f"{rel}:{line}: imports \"{spec}\", which is no file of {src.name}/")
                continue
            if target.suffix in SOURCE_SUFFIXES:
                edges.append(target.as_posix())
            target_folder = folder(target)
            if target_folder in ALLOWED[name]:
                continue
            if (rel.as_posix(), target.as_posix()) in PART_EXCEPTIONS:
                excepted.add((rel.as_posix(), target.as_posix()))
                continue
            below = ", ".join(f for f in [*SHARED, *PARTS, *OTHER_PARTS, *PAGES, ROOT] if f in ALLOWED[name])
            problems.append(f"{rel}:{line}: imports \"{spec}\" ({target}), which sits above it: "
                            f"{name} may import only {below}")
    for importer, target in sorted(set(PART_EXCEPTIONS) - excepted):
        problems.append(f"{importer} no longer imports {target}: drop the pair from PART_EXCEPTIONS "
                        "in tools/check_page_imports.py")
    for circle in find_circles(graph):
        problems.append("import circle: " + " -> ".join(circle))
    return problems


def main() -> int:
    src = pathlib.Path(sys.argv[1]).resolve()
    problems = check(src)
    for p in problems:
        print(f"page import rule broken: {p}", file=sys.stderr)
    if problems:
        return 1
    if len(sys.argv) > 2:
        pathlib.Path(sys.argv[2]).write_text("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
