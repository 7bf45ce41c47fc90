#!/usr/bin/python3
"""Checks the project's includes: no circle of includes between files, no
circle of files through a header's functions defined in a source other than its
own (the source reaches the header through its includes), and no include
running up a layer. It also finds a catch whose body is empty in product code:
a caught failure is handled, reported (rtl::RunCleanup) or its body says in a
comment why nothing can be done. Tests, tools, fuzz targets and benchmarks
may catch what they expect with an empty body.

Usage: check_includes.py [--root DIR]   (default: the folder above scripts/)
Prints one line per fault and exits 1 when there is any.

The layers: each folder may include itself and the folders below it, that is
the folders LAYERS names for it and, in turn, theirs. Platform lies below
common, common below the programs; a program's parts are stacked in the order
they link, and no program includes another. A file under a folder named
tests or tools, and all of bench/, may include anything.
"""
import argparse
import os
import re
import sys
from pathlib import Path

PLATFORM = ["platform/rtl", "platform/os", "platform/crypto", "platform/net", "platform/xml",
            "platform/dataset", "platform/db", "platform/ui"]

# Folder: the folders directly below it.
LAYERS = {
    "platform/rtl": [],
    "platform/os": ["platform/rtl"],
    "platform/crypto": ["platform/rtl"],
    "platform/net": ["platform/rtl"],
    "platform/xml": ["platform/os"],
    "platform/dataset": ["platform/xml"],
    "platform/db": ["platform/dataset"],
    "platform/ui": ["platform/rtl"],
    "common": PLATFORM,
    "corvane/framework": ["common"],
    "corvane/framework/testserver": ["corvane/framework"],
    "corvane/deploy": ["corvane/framework"],
    "corvane/deploy/ui": ["corvane/deploy"],
    "corvane/datamodules": ["corvane/deploy"],
    "corvane/datamodules/ui": ["corvane/datamodules", "corvane/deploy/ui"],
    "corvane/service": ["corvane/datamodules"],
    "brevik/messages": ["common"],
    "brevik/service": ["brevik/messages"],
    "pellan": ["common"],
    "pellan/fakerelay": ["pellan"],
    "pellan/window": ["pellan"],
    "ostrand": ["common"],
    "ostrand/window": ["ostrand"],
    "feldmar": ["common"],
}
# Top folders whose every file must lie in a layer.
PLACED = ("platform", "common", "corvane", "brevik", "pellan", "ostrand", "feldmar")
FREE_FOLDERS = {"tests", "tools"}
# Folders whose catches may be empty: an expected exception is the statement.
CATCHING_FOLDERS = FREE_FOLDERS | {"fuzz"}
SKIPPED = {"build", ".git"}
SUFFIXES = (".h", ".hpp", ".cc", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
# A function's name in a statement at namespace level (it starts a line):
# a type before it, no qualification, no initialiser.
FUNCTION = re.compile(r'^[A-Za-z_][\w:<>,*& ]*[\s*&]([A-Za-z_]\w*)\s*\(')
NAMESPACE = re.compile(r'^namespace\s*([\w:]*)\s*\{\s*(//.*)?$')
CLOSED = re.compile(r'^\}\s*//\s*namespace')
# A catch clause's head up to its opening brace; the handler's type may hold
# one level of parentheses.
CATCH = re.compile(r'\bcatch\s*\((?:[^()]|\([^()]*\))*\)\s*\{')
NOT_FUNCTIONS = ("namespace", "class", "struct", "union", "enum", "using", "typedef", "template",
                 "inline", "constexpr", "consteval", "static", "return", "friend", "#", "//", "}")


def below(folder):
    """The folders `folder` may include, itself among them."""
    seen, todo = set(), [folder]
    while todo:
        f = todo.pop()
        if f not in seen:
            seen.add(f)
            todo.extend(LAYERS[f])
    return seen


def layer_of(path):
    """The folder of LAYERS holding path (the longest match), or None."""
    best = None
    for folder in LAYERS:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def is_free(path):
    parts = path.split("/")
    return parts[0] == "bench" or any(p in FREE_FOLDERS for p in parts[:-1])


def sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED)
        for name in sorted(filenames):
            if name.endswith(SUFFIXES):
                yield Path(dirpath, name).relative_to(root).as_posix()


def includes(root, path):
    """(line number, included file) for each include that names a file of the tree."""
    here = Path(path).parent
    with open(Path(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            for candidate in (Path(m.group(1)), here / m.group(1)):
                full = Path(root, candidate)
                if full.is_file():
                    yield number, os.path.relpath(full, root).replace(os.sep, "/")
                    break


def functions(root, path):
    """(declared, defined): the free functions the file declares and defines at
    namespace level, each as namespace::name; inline ones and those of an
    unnamed namespace left out."""
    declared, defined = set(), set()
    with open(Path(root, path), encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    spaces = []
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        opened = NAMESPACE.match(line)
        if opened:
            spaces.append(opened.group(1) or "")
            continue
        if CLOSED.match(line):
            if spaces:
                spaces.pop()
            continue
        if "" in spaces or not (line[:1].isalpha() or line.startswith("_")) or line.startswith(NOT_FUNCTIONS):
            continue
        statement = line
        while ";" not in statement and "{" not in statement and i < len(lines) and len(statement) < 2000:
            statement += " " + lines[i].strip()
            i += 1
        m = FUNCTION.match(statement)
        if not m or "=" in statement[:m.end()] or "operator" in statement[:m.end()]:
            continue
        ends = [k for k in (statement.find(";"), statement.find("{")) if k >= 0]
        if not ends:
            continue
        (declared if statement[min(ends)] == ";" else defined).add("::".join(spaces + [m.group(1)]))
    return declared, defined


def in_line_comment(prefix):
    """Whether the end of prefix (a line's start) lies in a // comment; a //
    inside a string or character literal opens none."""
    quote = None
    i = 0
    while i < len(prefix):
        c = prefix[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif prefix.startswith("//", i):
            return True
        i += 1
    return False


def empty_catches(root, path):
    """The line of each catch in path whose body holds nothing, not even a
    comment (empty statements are nothing); a catch on a line commented out
    is not one."""
    with open(Path(root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    lines = []
    for m in CATCH.finditer(text):
        start = text.rfind("\n", 0, m.start()) + 1
        if in_line_comment(text[start:m.start()]):
            continue
        rest = text[m.end():].lstrip("; \t\r\n\f\v")
        if rest.startswith("}"):
            lines.append(text.count("\n", 0, m.start()) + 1)
    return lines


def reach(edges, start):
    """The files start includes, directly or through others."""
    seen, todo = set(), list(edges.get(start, ()))
    while todo:
        f = todo.pop()
        if f not in seen:
            seen.add(f)
            todo.extend(edges.get(f, ()))
    return seen


def definition_circles(root, paths, edges):
    """A header whose functions the source of another header defines, while
    that source includes the header: the two pairs need each other. A source
    without a header of its own is a further source of the header it defines."""
    headers, definers = {}, {}
    for path in paths:
        if is_free(path):
            continue
        declared, defined = functions(root, path)
        if path.endswith((".h", ".hpp")) and declared:
            headers[path] = declared
        elif path.endswith((".cc", ".cpp", ".c")) and defined:
            definers[path] = defined
    stems = {p.rsplit(".", 1)[0] for p in paths if p.endswith((".h", ".hpp"))}
    faults = []
    for source, defined in sorted(definers.items()):
        stem = source.rsplit(".", 1)[0]
        if stem not in stems:
            continue
        reached = reach(edges, source)
        for header, declared in sorted(headers.items()):
            names = sorted(declared & defined)
            if names and header in reached and header.rsplit(".", 1)[0] != stem:
                faults.append(f"file circle: {header} declares {', '.join(names)}, "
                              f"defined in {source}, which includes it")
    return faults


def circles(edges):
    """The strongly connected groups of more than one file, each sorted (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(start):
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    group.append(n)
                    if n == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return sorted(groups)


def check(root):
    """The faults of the tree at root, one text each."""
    faults = []
    edges = {}
    allowed = {folder: below(folder) for folder in LAYERS}
    paths = list(sources(root))
    for path in paths:
        layer = layer_of(path)
        free = is_free(path)
        if layer is None and not free and path.split("/")[0] in PLACED:
            faults.append(f"{path}: its folder lies in no layer")
        if not path.split("/")[0] == "bench" and not any(p in CATCHING_FOLDERS for p in path.split("/")[:-1]):
            for number in empty_catches(root, path):
                faults.append(f"{path}:{number}: empty catch: handle it, report it (rtl::RunCleanup) "
                              "or say in a comment why nothing can be done")
        for number, target in includes(root, path):
            edges.setdefault(path, set()).add(target)
            if free or layer is None:
                continue
            to = layer_of(target)
            if to is not None and to not in allowed[layer]:
                faults.append(f"{path}:{number}: includes {target}: {to} is not below {layer}")
    for group in circles(edges):
        faults.append("include circle between " + ", ".join(group))
    faults.extend(definition_circles(root, paths, edges))
    return faults


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=str(Path(__file__).resolve().parent.parent))
    args = parser.parse_args(argv)
    faults = check(args.root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
