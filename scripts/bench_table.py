#!/usr/bin/env python3
"""Measures every pair of our side against its reference and writes the table.

Each pair runs in rounds, every round in fresh processes of the release build's
benchmarks: a pair of two cases runs both, their order swapped from one round
to the next; a paired case (bench/Paired.h) runs both sides in turn itself and
gives the round's ratio. The rounds of all pairs are interleaved, so the
machine's load moves every pair alike. The table gives each side's median,
the ratio's median with its range, the goal and the load average (1 minute)
before the pair's first round and after its last; it is printed and written
into docs/performance.md between the markers below, the rest of the file left
as it stands.

  scripts/bench_table.py [--rounds N] [--only REGEX] [--no-write]

BENCH_CPUS (e.g. 0-3) pins every process to those cores with taskset
(`make bench` sets 0-3 unless BENCH_CPUS is set, empty for no pinning).
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import textwrap
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BENCH_DIR = ROOT / "build" / "release" / "bench"
DOC = ROOT / "docs" / "performance.md"
BEGIN = "<!-- bench-table: begin (written by scripts/bench_table.py) -->"
END = "<!-- bench-table: end -->"


@dataclass
class Pair:
    case: str  # what the row measures
    binary: str  # bench_* program
    ours: str  # regex naming our case, or the paired case
    ref: str | None  # regex naming the reference's case; None: ours is a paired case
    measure: str  # "cpu_time", "real_time" (shorter is better) or a counter name
    goal: str  # ">=1.5": ratio at least; "<=1.1": at most
    unit: str = ""  # of a counter, for the table
    floor: float | None = None  # no round's ratio below this
    steady: float | None = None  # the slowest round at least this share of the median
    note: str = ""  # printed under the table
    min_time: float = 0.5
    rounds: list = field(default_factory=list)  # (ours, ref, ratio) per round


# One line a pair. Ratios: for times the reference's time over ours, for
# counters ours over the reference's (a rate: higher is better; a cost such as
# server_us: lower is better, with a "<=" goal).
PAIRS = [
    Pair("Pellan audio path, 8 members decoded, queued and mixed / libgsm decoding alone", "bench_pellan_media",
         "AudioPathVsLibgsm", None, "ratio", ">=0.90", unit="blocks/s", steady=0.85),
    Pair("MJPG, 640 x 480 frames through the codec layer / libjpeg-turbo directly", "bench_pellan_media",
         "MjpgLayerVsLibjpeg", None, "ratio", ">=0.90", unit="frames/s",
         note="the reference keeps its output buffer as the layer does (before, it handed `jpeg_mem_dest` its "
              "last used size, so libjpeg allocated a new buffer whenever a frame grew and the old one was lost)"),
    Pair("10,000 changes applied through the provider / the same UPDATEs in SQLite", "bench_dataset",
         "BM_Apply_DataSetDelta", "BM_Apply_SqliteUpdates", "cpu_time", ">=1.5"),
    Pair("1,000,000-row packet loaded / a full SELECT in SQLite, slice against slice in one process",
         "bench_dataset", "BM_Load_PacketToSqliteSelect/1000000/", None, "ratio", ">=1.5", unit="rows/s",
         floor=1.2),
    Pair("the same, user time alone (the kernel's first touch of our freshly mapped rows left out)",
         "bench_dataset", "BM_Load_PacketToSqliteSelect/1000000/", None, "ratio_user", ">=1.5", unit="rows/s",
         floor=1.2),
    Pair("FindKey / redis-server GET, 1,000,000 rows, 1 connection: server CPU per round trip, batches of "
         "over 100 ticks in turn", "bench_service", "BM_FindKeyToRedisCpu/1000000/1/", None, "ratio", "<=1.1",
         unit="µs"),
    Pair("FindKey / redis-server GET, 1,000,000 rows, 50 connections: server CPU per round trip, batches of "
         "over 100 ticks in turn", "bench_service", "BM_FindKeyToRedisCpu/1000000/50/", None, "ratio", "<=1.1",
         unit="µs"),
    Pair("SOAP calls / the host's static page, 8 clients", "bench_brevik_soap",
         "BM_SoapOrdenEliminar/.*threads:8", "BM_PaginaEstatica/.*threads:8", "items_per_second", ">=0.60",
         unit="/s"),
    Pair("SOAP calls / the host's static page, 64 clients", "bench_brevik_soap",
         "BM_SoapOrdenEliminar/.*threads:64", "BM_PaginaEstatica/.*threads:64", "items_per_second", ">=0.60",
         unit="/s"),
    Pair("SOAP / static page, 8 clients: CPU per call", "bench_brevik_soap",
         "BM_SoapOrdenEliminar/.*threads:8", "BM_PaginaEstatica/.*threads:8", "cpu_us", "<=2", unit="µs"),
    Pair("SOAP calls at 256 clients / their own rate at 64 clients", "bench_brevik_soap",
         "BM_SoapOrdenEliminar/.*threads:256", "BM_SoapOrdenEliminar/.*threads:64", "items_per_second", ">=0.90",
         unit="/s"),
    Pair("SOAP / static page, 256 clients: CPU per call", "bench_brevik_soap",
         "BM_SoapOrdenEliminar/.*threads:256", "BM_PaginaEstatica/.*threads:256", "cpu_us", "<=2", unit="µs"),
    Pair("SOAP / the SOAP echo making the same round trip, 8 clients: CPU per call", "bench_brevik_soap",
         "BM_SoapOrdenEliminar/.*threads:8$", "BM_EcoSoapIdaYVuelta/.*threads:8$", "cpu_us", "<=2", unit="µs"),
    Pair("SOAP / the SOAP echo making the same round trip, 256 clients: CPU per call", "bench_brevik_soap",
         "BM_SoapOrdenEliminar/.*threads:256", "BM_EcoSoapIdaYVuelta/.*threads:256", "cpu_us", "<=2",
         unit="µs"),
    Pair("ApplyUpdates of one new order, journal on / redis-server SET with appendfsync always, 1 connection",
         "bench_service", "BM_ApplyInsertToRedisAlways/1/", None, "ratio", ">=0.8", unit="/s"),
    Pair("ApplyUpdates of one new order, journal on / redis-server SET with appendfsync always, 16 connections",
         "bench_service", "BM_ApplyInsertToRedisAlways/16/", None, "ratio", ">=1", unit="/s"),
    Pair("ApplyUpdates of one new order, journal on / redis-server SET with appendfsync always, 64 connections",
         "bench_service", "BM_ApplyInsertToRedisAlways/64/", None, "ratio", ">=1", unit="/s"),
    Pair("ApplyUpdates inserting between existing keys of a 1,000,000-row cache / inserting after its last key, "
         "16 connections", "bench_service", "BM_InsertBetweenToAfterLast/16/", None, "ratio", ">=0.8", unit="/s"),
    Pair("the service thread's CPU per apply, 1,000,000-row cache / 10,000-row cache, 16 connections, batches of "
         "over 100 ticks in turn", "bench_service", "BM_ApplyCpuLargeToSmall/16/", None, "ratio", "<=1.2",
         unit="µs"),
    Pair("opening the orders cache of 1,000,000 rows / `select *` stepped through SQLite's C interface",
         "bench_service", "BM_OpenCacheToStep/0/", None, "ratio", ">=0.5", unit="/s"),
]

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load_average():
    return float(Path("/proc/loadavg").read_text().split()[0])


def run_case(binary, pattern, min_time, timeout):
    """The JSON entry of the first case matching pattern, or None."""
    cmd = [str(BENCH_DIR / binary), f"--benchmark_filter={pattern}", "--benchmark_format=json",
           f"--benchmark_min_time={min_time}"]
    if os.environ.get("BENCH_CPUS"):
        cmd = ["taskset", "-c", os.environ["BENCH_CPUS"]] + cmd
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, check=False).stdout
        entries = json.loads(out).get("benchmarks", [])
    except (subprocess.TimeoutExpired, json.JSONDecodeError, OSError):
        return None
    for e in entries:
        if e.get("run_type", "iteration") == "iteration" and re.search(pattern, e["name"]):
            return e
    return None


def figure(entry, measure):
    if entry is None:
        return None
    if measure in ("cpu_time", "real_time"):
        return entry[measure] * TIME_UNITS[entry.get("time_unit", "ns")]
    return entry.get(measure)


def ratio_of(pair, ours, ref):
    if ours is None or ref is None or ours == 0 or ref == 0:
        return None
    return ref / ours if pair.measure in ("cpu_time", "real_time") else ours / ref


def run_round(pair, index, timeout):
    if pair.ref is None:
        e = run_case(pair.binary, pair.ours, pair.min_time, timeout)
        if e is None:
            return None
        return e.get("ours"), e.get("ref"), e.get(pair.measure)
    sides = [(pair.ours, "ours"), (pair.ref, "ref")]
    if index % 2:
        sides.reverse()
    got = {}
    for pattern, side in sides:
        got[side] = figure(run_case(pair.binary, pattern, pair.min_time, timeout), pair.measure)
    return got["ours"], got["ref"], ratio_of(pair, got["ours"], got["ref"])


def number(v, unit):
    if v is None:
        return "—"
    if unit == "s":
        return f"{v * 1e3:,.1f} ms" if v < 10 else f"{v:,.2f} s"
    suffix = ""
    for limit, s in ((1e6, "M"), (1e3, "k")):
        if abs(v) >= limit and unit.endswith("/s"):
            v, suffix = v / limit, s
            break
    digits = f"{v:,.3g}" if abs(v) < 100 else f"{v:,.0f}"
    return f"{digits}{suffix}{'' if unit.startswith('/') else ' '}{unit}".rstrip()


def goal_text(pair):
    return f"{'≥' if pair.goal[:2] == '>=' else '≤'} {float(pair.goal[2:]):g}"


def verdict(pair, med, lo):
    op, bound = pair.goal[:2], float(pair.goal[2:])
    met = med >= bound if op == ">=" else med <= bound
    text = goal_text(pair)
    if pair.floor is not None:
        text += f", no round under {pair.floor:g}"
        met = met and lo >= pair.floor
    if pair.steady is not None:
        text += f", slowest round ≥ {pair.steady:.0%} of the median"
        met = met and lo >= pair.steady * med
    return f"{text}: {'met' if met else 'not met'}"


def row(pair, loads):
    done = [r for r in pair.rounds if r is not None and r[2] is not None]
    before, after = loads
    load = f"{before:.1f} / {after:.1f}"
    if not done:
        return f"| {pair.case} | — | — | not measured (`{pair.binary}` or its case missing) | {goal_text(pair)} | {load} |"
    unit = "s" if pair.measure in ("cpu_time", "real_time") else pair.unit
    ours = statistics.median(r[0] for r in done if r[0] is not None) if any(r[0] is not None for r in done) else None
    ref = statistics.median(r[1] for r in done if r[1] is not None) if any(r[1] is not None for r in done) else None
    ratios = [r[2] for r in done]
    med, lo, hi = statistics.median(ratios), min(ratios), max(ratios)
    return (f"| {pair.case} | {number(ours, unit)} | {number(ref, unit)} | "
            f"{med:.2f} [{lo:.2f}–{hi:.2f}] ({len(ratios)}) | {verdict(pair, med, lo)} | {load} |")


def old_rows():
    """The rows of the table now in the document, by their pair's text."""
    doc = DOC.read_text() if DOC.exists() else ""
    if BEGIN not in doc or END not in doc:
        return {}
    body = doc.split(BEGIN, 1)[1].split(END, 1)[0]
    return {line.split(" | ")[0][2:]: line for line in body.splitlines() if line.startswith("| ") and " | " in line}


def section(rows, rounds):
    """The section: rows by pair text, in the order of PAIRS."""
    intro = (
        f"Written by `scripts/bench_table.py` on {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
        f"{rounds} rounds a pair, each in fresh processes, the rounds of all pairs interleaved; a pair of two "
        "cases runs both in every round (their order swapped from round to round), a paired case runs both "
        "sides in turn in one thread and gives the round's ratio (the median of its slices'). Ratio: our "
        "speed over the reference's (for a cost, our figure over the reference's), the median of the rounds "
        "with their range and number. Each side's figure is the median of its rounds; load: the 1-minute load "
        f"average of the {os.cpu_count()}-core machine before the pair's first round / after its last"
        + (f"; every process pinned to cores {os.environ['BENCH_CPUS']} (taskset)" if os.environ.get("BENCH_CPUS") else "")
        + ". The SOAP cases at 64 and 256 clients run that many client threads, which the load average counts: "
        "loads read after them (in the next pairs' last rounds too) are mostly the benchmark's own. A run "
        "limited to some pairs (`--only`) keeps the other rows as they were.")
    lines = [
        BEGIN,
        "## Pairs against their references (`make bench`)",
        "",
        textwrap.fill(intro, 110),
        "",
        "| pair | ours | reference | ratio [range] (rounds) | goal | load |",
        "|---|---|---|---|---|---|",
    ]
    shown = [p for p in PAIRS if p.case in rows]
    lines += [rows[p.case] for p in shown]
    notes = [textwrap.fill(f"- {p.case.split(' / ')[0]}: {p.note}.", 110, subsequent_indent="  ")
             for p in shown if p.note]
    if notes:
        lines += ["", "References changed:", ""] + notes
    lines.append(END)
    return "\n".join(lines)


def write_doc(text):
    doc = DOC.read_text() if DOC.exists() else "# Performance\n"
    if BEGIN in doc and END in doc:
        head, rest = doc.split(BEGIN, 1)
        tail = rest.split(END, 1)[1]
        doc = head + text + tail
    else:
        doc = doc.rstrip("\n") + "\n\n" + text + "\n"
    DOC.write_text(doc)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "5")))
    ap.add_argument("--only", help="regex on the pair's text or program")
    ap.add_argument("--no-write", action="store_true", help="print the table only")
    ap.add_argument("--timeout", type=float, default=900, help="seconds a process may take")
    args = ap.parse_args(argv)
    pairs = [p for p in PAIRS if not args.only or re.search(args.only, p.case + " " + p.binary)]
    loads = {}
    for i in range(args.rounds):
        for p in pairs:
            if i == 0:
                loads[id(p)] = [load_average(), None]
            if not (BENCH_DIR / p.binary).exists():
                p.rounds.append(None)
            else:
                p.rounds.append(run_round(p, i, args.timeout))
            if i == args.rounds - 1:
                loads[id(p)][1] = load_average()
            r = p.rounds[-1]
            shown = "—" if r is None or r[2] is None else f"{r[2]:.3f}"
            print(f"round {i + 1}/{args.rounds} {p.case}: {shown}", file=sys.stderr, flush=True)
    rows = old_rows()
    rows.update({p.case: row(p, loads[id(p)]) for p in pairs})
    text = section(rows, args.rounds)
    print(text)
    if not args.no_write:
        write_doc(text)


if __name__ == "__main__":
    main()
