#!/usr/bin/python3
"""scripts/bench_table.py against a stand-in benchmark program: the rounds'
ratios, the goals' verdicts and the table written between its markers with
the rest of the document left as it was."""
import contextlib
import importlib.util
import io
import os
import stat
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
spec = importlib.util.spec_from_file_location("bench_table", HERE.parent / "bench_table.py")
bt = importlib.util.module_from_spec(spec)
spec.loader.exec_module(bt)

# Answers like a Google Benchmark program: each case's figures by its name;
# the runs are counted in a file, case by case, so that rounds differ.
FAKE = r'''#!/usr/bin/python3
import json, os, re, sys
from pathlib import Path
Path(__file__).with_name("affinity").write_text(",".join(map(str, sorted(os.sched_getaffinity(0)))))
pattern = next(a.split("=", 1)[1] for a in sys.argv if a.startswith("--benchmark_filter="))
count = Path(__file__).with_name("runs-" + re.sub(r"\W", "", pattern))
n = int(count.read_text()) if count.exists() else 0
count.write_text(str(n + 1))
cases = [
    {"name": "BM_Ours/10", "cpu_time": 2.0, "real_time": 2.1, "time_unit": "ms"},
    {"name": "BM_Theirs/10", "cpu_time": 3.0 + (n % 3), "real_time": 3.0, "time_unit": "ms"},
    {"name": "Paired/manual_time", "cpu_time": 1, "real_time": 1, "time_unit": "ns",
     "ours": 90.0, "ref": 100.0, "ratio": [0.9, 0.5, 0.95][n % 3]},
]
print(json.dumps({"benchmarks": [c for c in cases if re.search(pattern, c["name"])]}))
'''

DOC = """# Performance

Before the table.
{begin}
| old pair kept | 1 | 2 | 0.50 [0.40–0.60] (5) | ≥ 1: not met | 1.0 / 1.0 |
| Timed pair | stale | stale | stale | stale | stale |
{end}

After the table.
"""


class BenchTableTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = Path(self.dir.name)
        fake = d / "bench_fake"
        fake.write_text(FAKE)
        fake.chmod(fake.stat().st_mode | stat.S_IEXEC)
        self.doc = d / "performance.md"
        self.doc.write_text(DOC.format(begin=bt.BEGIN, end=bt.END))
        bt.BENCH_DIR = d
        bt.DOC = self.doc
        bt.PAIRS = [
            bt.Pair("old pair kept", "bench_fake", "^Nothing$", None, "ratio", ">=1"),
            bt.Pair("Timed pair", "bench_fake", "BM_Ours/10", "BM_Theirs/10", "cpu_time", ">=1.5", floor=1.4),
            bt.Pair("Paired pair", "bench_fake", "^Paired", None, "ratio", ">=0.90", unit="blocks/s", steady=0.85,
                    note="a note"),
            bt.Pair("Missing program", "bench_none", "X", "Y", "cpu_time", ">=1"),
        ]
        os.environ.pop("BENCH_CPUS", None)

    def tearDown(self):
        self.dir.cleanup()

    def run_script(self, *args):
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            bt.main(list(args))
        self.assertIn(bt.BEGIN, out.getvalue())

    def rows(self):
        return {line.split(" | ")[0][2:]: line for line in self.doc.read_text().splitlines() if line.startswith("| ")}

    def test_rounds_goals_and_the_rest_of_the_document(self):
        self.run_script("--rounds", "3", "--only", "Timed|Paired|Missing")
        text = self.doc.read_text()
        self.assertTrue(text.startswith("# Performance\n\nBefore the table.\n" + bt.BEGIN))
        self.assertTrue(text.endswith(bt.END + "\n\nAfter the table.\n"))
        rows = self.rows()
        # The reference's times 3, 4, 5 ms against 2: ratios 1.5, 2, 2.5.
        self.assertIn("| 2.0 ms | 4.0 ms | 2.00 [1.50–2.50] (3) | ≥ 1.5, no round under 1.4: met |", rows["Timed pair"])
        # Ratios 0.9, 0.5, 0.95: the median meets 0.90 but the slowest round is under 85% of it.
        self.assertIn("| 90 blocks/s | 100 blocks/s | 0.90 [0.50–0.95] (3) |", rows["Paired pair"])
        self.assertIn("slowest round ≥ 85% of the median: not met", rows["Paired pair"])
        self.assertIn("not measured (`bench_none` or its case missing) | ≥ 1 |", rows["Missing program"])
        self.assertEqual(rows["old pair kept"],
                         "| old pair kept | 1 | 2 | 0.50 [0.40–0.60] (5) | ≥ 1: not met | 1.0 / 1.0 |")
        self.assertIn("- Paired pair: a note.", text)
        self.assertEqual(text.count(bt.BEGIN), 1)

    def test_a_document_without_the_section_gets_it_at_its_end(self):
        self.doc.write_text("# Performance\n\nNothing yet.\n")
        self.run_script("--rounds", "1", "--only", "Timed")
        text = self.doc.read_text()
        self.assertTrue(text.startswith("# Performance\n\nNothing yet.\n\n" + bt.BEGIN))
        self.assertIn("| Timed pair | 2.0 ms | 3.0 ms | 1.50 [1.50–1.50] (1) |", text)

    def test_bench_cpus_pins_every_process_and_the_table_says_so(self):
        os.environ["BENCH_CPUS"] = "0"
        try:
            self.run_script("--rounds", "1", "--only", "Timed")
        finally:
            os.environ.pop("BENCH_CPUS", None)
        self.assertEqual((Path(self.dir.name) / "affinity").read_text(), "0")
        self.assertIn("pinned to cores 0 (taskset)", " ".join(self.doc.read_text().split()))


if __name__ == "__main__":
    unittest.main()
