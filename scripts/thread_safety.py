#!/usr/bin/env python3
"""clang -Wthread-safety syntax pass over the sources of a build.

Usage:
  thread_safety.py --source SRC --build DIR [--jobs N]
      every source under SRC in DIR/compile_commands.json; fails on any warning.
  thread_safety.py --source SRC --build DIR --expect-fail FILE [--define NAME]
      one source with the flags of the build; succeeds only if clang rejects it
      (or, with --expect-pass, only if clang accepts it).
"""
import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import time

CLANG = os.environ.get("XAR_CLANGXX", "clang++")
CHECK_FLAGS = ["-fsyntax-only", "-Wthread-safety", "-Werror", "-Wno-unknown-warning-option"]


def clang_args(entry):
    """The entry's include paths, definitions and standard, for clang."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept = []
    it = iter(args[1:])
    for a in it:
        if a in ("-o", "-c"):
            next(it, None)
            continue
        if a in ("-I", "-isystem", "-D", "-U", "-include"):
            kept += [a, next(it, "")]
        elif a.startswith(("-I", "-D", "-U", "-std=", "-isystem")):
            kept.append(a)
    return kept


def run(cmd, cwd):
    return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--expect-fail")
    p.add_argument("--expect-pass")
    p.add_argument("--define", action="append", default=[])
    p.add_argument("--only", action="append", default=[], help="only sources whose path holds this text")
    a = p.parse_args()

    build = os.path.abspath(a.build)
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    source = os.path.abspath(a.source)

    one = a.expect_fail or a.expect_pass
    if one:
        # The flags of the first project source: include paths and standard.
        cmd = [CLANG] + CHECK_FLAGS + clang_args(entries[0]) + ["-D" + d for d in a.define] + [os.path.abspath(one)]
        r = run(cmd, entries[0]["directory"])
        rejected = r.returncode != 0
        if a.expect_fail and not rejected:
            print(f"{one}: accepted, but the pass must reject it", file=sys.stderr)
            return 1
        if a.expect_pass and rejected:
            print(r.stderr, file=sys.stderr)
            return 1
        if rejected and "-Wthread-safety" not in r.stderr:
            print(r.stderr, file=sys.stderr)
            print(f"{one}: rejected for another reason than a lock rule", file=sys.stderr)
            return 1
        return 0

    own = [e for e in entries
           if not e["file"].startswith(build + os.sep)
           and e["file"].startswith(source + os.sep)
           and (not a.only or any(o in e["file"] for o in a.only))]
    start = time.monotonic()

    def check(e):
        return e["file"], run([CLANG] + CHECK_FLAGS + clang_args(e) + [e["file"]], e["directory"])

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for name, r in pool.map(check, own):
            if r.returncode != 0:
                failed += 1
                sys.stderr.write(r.stderr)
    print(f"{len(own)} sources, {failed} failed, {time.monotonic() - start:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
