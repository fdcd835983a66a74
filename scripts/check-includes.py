#!/usr/bin/python3
"""Checks every #include of the project against the rules in docs/ARCHITECTURE.md.

Usage: check-includes.py [ROOT]

ROOT (default: the repository holding this script) must contain docs/ARCHITECTURE.md. Every
source under ROOT/Sources, ROOT/Tests and ROOT/bench is read; each include that breaks a rule is
printed as "<path>:<line>: <rule>". The exit status is 1 when any rule is broken, 2 when the
rules cannot be read, 0 otherwise.
"""

import fnmatch
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
NATIVE = "SorvelCore/Platform/Native/"
SYSTEM_GROUPS = {
    "Qt": re.compile(r"^(Qt\w*/|Q[A-Z]\w*$|qcoro)"),
    "pulse": re.compile(r"^pulse/"),
    "curl": re.compile(r"^curl/"),
}


class RulesError(Exception):
    pass


def is_core_area(area):
    return area is not None and "/" not in area and area not in (
        "WhisperEngine", "SorvelApp", "Tests", "Bench")


def table_rows(text, name):
    """The body rows of the Markdown table between the named markers, as lists of cells."""
    match = re.search(r"<!-- include-rules:%s -->(.*?)<!-- /include-rules:%s -->" % (name, name),
                      text, re.S)
    if not match:
        raise RulesError("no include-rules:%s table" % name)
    rows = []
    for line in match.group(1).strip().splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 2 or set(cells[0]) <= set("-: "):
            continue
        rows.append(cells)
    return rows[1:]  # the first row is the heading


def split_list(cell):
    return [item.strip() for item in cell.split(",") if item.strip()]


def read_rules(root):
    path = os.path.join(root, "docs", "ARCHITECTURE.md")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as error:
        raise RulesError("cannot read %s: %s" % (path, error))
    allowed = {area: split_list(cell) for area, cell in table_rows(text, "areas")}
    forbidden = {area: split_list(cell) for area, cell in table_rows(text, "system")}
    for area, groups in forbidden.items():
        for group in groups:
            if group not in SYSTEM_GROUPS:
                raise RulesError("unknown header group %r for %s" % (group, area))
    guarded = {header.strip("`"): split_list(cell) for header, cell in table_rows(text, "headers")}
    return allowed, forbidden, guarded


def app_area(parts):
    """SorvelApp for the application's top level, SorvelApp/<Folder> below it."""
    return "SorvelApp/" + parts[0] if len(parts) > 1 else "SorvelApp"


def area_of(relative):
    """The area a file (path relative to ROOT, with /) belongs to, or None."""
    parts = relative.split("/")
    if parts[0] == "Sources" and len(parts) > 3 and parts[1] == "SorvelCore":
        return parts[2]
    if parts[0] == "Sources" and len(parts) > 2 and parts[1] == "SorvelApp":
        return app_area(parts[2:])
    if parts[0] == "Sources" and len(parts) > 2 and parts[1] == "WhisperEngine":
        return parts[1]
    if parts[0] == "Tests":
        return "Tests"
    if parts[0] == "bench":
        return "Bench"
    return None


def included_area(target):
    """The project area an include names, or None for a header outside the project."""
    parts = target.split("/")
    if parts[0] == "SorvelCore" and len(parts) > 2:
        return parts[1]
    if parts[0] == "SorvelApp" and len(parts) > 1:
        return app_area(parts[1:])
    if parts[0] == "WhisperEngine" and len(parts) > 1:
        return parts[0]
    return None


def may_include(may, other):
    return "*" in may or other in may or ("SorvelCore" in may and is_core_area(other))


def matches(entry, area, relative):
    """Whether a cell entry names the including file: a pattern ending in a source suffix is
    matched against the file's name, any other entry against its area."""
    if entry.endswith(SOURCE_SUFFIXES):
        return fnmatch.fnmatchcase(relative.rsplit("/", 1)[-1], entry)
    return fnmatch.fnmatchcase(area, entry)


def violations(relative, lines, allowed, forbidden, guarded):
    area = area_of(relative)
    if area is None:
        return
    core = relative.startswith("Sources/SorvelCore/")
    is_header = not relative.endswith((".cpp", ".cc", ".c"))
    in_native = relative.startswith("Sources/" + NATIVE)
    if area not in allowed:
        yield 1, "area %s has no row in the include table (docs/ARCHITECTURE.md)" % area
        return
    may = allowed[area]
    banned = (forbidden.get(area, []) + (forbidden.get("SorvelCore", []) if core else []) +
              (forbidden.get("SorvelApp", []) if area.startswith("SorvelApp/") else []))
    for number, line in enumerate(lines, start=1):
        match = INCLUDE.match(line)
        if not match:
            continue
        target = match.group(2)
        for group in banned:
            if SYSTEM_GROUPS[group].search(target):
                yield number, "%s may not include %s headers (<%s>)" % (area, group, target)
        other = included_area(target)
        if other is None:
            continue
        if target in guarded:
            if not any(matches(entry, area, relative) for entry in guarded[target]):
                yield number, "%s may not include %s (only %s may)" % (
                    area, target, ", ".join(guarded[target]))
        elif other != area and not may_include(may, other):
            yield number, "%s may not include %s (%s)" % (area, other, target)
        if target.startswith(NATIVE) and not (area == "Tests" or in_native or
                                              (core and not is_header)):
            yield number, ("%s is internal to the core's sources: %s may not include it here"
                           % (target, relative))


def check(root):
    allowed, forbidden, guarded = read_rules(root)
    found = []
    for top in ("Sources", "Tests", "bench"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
                for number, rule in violations(relative, lines, allowed, forbidden,
                                                 guarded):
                    found.append("%s:%d: %s" % (relative, number, rule))
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        found = check(root)
    except RulesError as error:
        print("check-includes: %s" % error, file=sys.stderr)
        return 2
    for entry in sorted(found):
        print(entry)
    if found:
        print("check-includes: %d include(s) break the rules in docs/ARCHITECTURE.md" % len(found),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
