#!/usr/bin/python3
"""scripts/check_includes.py over small trees written at test time: each case
plants includes and names the faults the check must report (none for a tree
that keeps the rules)."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "check_includes.py"

# Files every tree starts with, all within the rules.
BASE = {
    "platform/rtl/SysUtils.h": "#pragma once\n#include <string>\n",
    "platform/os/FileIO.h": '#include "platform/rtl/SysUtils.h"\n',
    "platform/dataset/DataSet.h": '#include "platform/os/FileIO.h"\n#include "XarBuildNumber.h"\n',
    "common/StrTools.h": '#include "platform/dataset/DataSet.h"\n',
    "corvane/framework/AppServer.h": '#include "common/StrTools.h"\n',
    "brevik/messages/Mensajes.h": '#include "common/StrTools.h"\n',
    "brevik/service/dtmdlCore.h": '#include "brevik/messages/Mensajes.h"\n',
}

EMPTY_CATCH = "empty catch: handle it, report it (rtl::RunCleanup) or say in a comment why nothing can be done"

# (case, added files, faults expected)
CASES = [
    ("the base tree keeps the rules", {}, []),
    ("a folder includes the one below it, also by a path of its own folder",
     {"platform/dataset/RecordStore.h": '#include "DataSet.h"\n#include "platform/rtl/SysUtils.h"\n'}, []),
    ("platform up to a platform folder above it",
     {"platform/rtl/Variant.cc": '#include "platform/os/FileIO.h"\n'},
     ["platform/rtl/Variant.cc:1: includes platform/os/FileIO.h: platform/os is not below platform/rtl"]),
    ("platform up to common",
     {"platform/db/Odbc.cc": '#include <vector>\n\n#include "common/StrTools.h"\n'},
     ["platform/db/Odbc.cc:3: includes common/StrTools.h: common is not below platform/db"]),
    ("common up to a program",
     {"common/SysTools.cc": '#include "corvane/framework/AppServer.h"\n'},
     ["common/SysTools.cc:1: includes corvane/framework/AppServer.h: corvane/framework is not below common"]),
    ("a fuzz target of the messages on the service core",
     {"brevik/messages/fuzz/MensajesFuzz.cc": '#include "brevik/service/dtmdlCore.h"\n'},
     ["brevik/messages/fuzz/MensajesFuzz.cc:1: includes brevik/service/dtmdlCore.h: "
      "brevik/service is not below brevik/messages"]),
    ("one program on another",
     {"brevik/service/Core.cc": '#include "corvane/framework/AppServer.h"\n'},
     ["brevik/service/Core.cc:1: includes corvane/framework/AppServer.h: corvane/framework is not below brevik/service"]),
    ("the framework on its test server",
     {"corvane/framework/testserver/TestServer.h": '#include "corvane/framework/AppServer.h"\n',
      "corvane/framework/AppServer.cc": '#include "corvane/framework/testserver/TestServer.h"\n'},
     ["corvane/framework/AppServer.cc:1: includes corvane/framework/testserver/TestServer.h: "
      "corvane/framework/testserver is not below corvane/framework"]),
    ("tests, tools and benchmarks include anything",
     {"platform/rtl/tests/SysUtils_test.cc": '#include "brevik/service/dtmdlCore.h"\n',
      "pellan/tools/Send.cc": '#include "corvane/framework/AppServer.h"\n',
      "bench/bench_x.cc": '#include "brevik/service/dtmdlCore.h"\n'}, []),
    ("a circle of two headers",
     {"platform/dataset/Cells.h": '#include "platform/dataset/Store.h"\n',
      "platform/dataset/Store.h": '#include "platform/dataset/Cells.h"\n'},
     ["include circle between platform/dataset/Cells.h, platform/dataset/Store.h"]),
    ("a circle of three files through a relative path",
     {"common/A.h": '#include "B.h"\n', "common/B.h": '#include "common/C.h"\n', "common/C.h": '#include "A.h"\n'},
     ["include circle between common/A.h, common/B.h, common/C.h"]),
    ("a header's functions defined in the source of a header that includes it",
     {"platform/dataset/Cells.h": "namespace ds {\nbool SameCell(int a,\n              int b);\nint Order(int a);\n}  // namespace ds\n",
      "platform/dataset/Store.h": '#include "platform/dataset/Cells.h"\n',
      "platform/dataset/Store.cc": '#include "platform/dataset/Store.h"\nnamespace ds {\n'
                                   'bool SameCell(int a, int b) { return a == b; }\n'
                                   'int Order(int a) {\n  return a;\n}\n}  // namespace ds\n'},
     ["file circle: platform/dataset/Cells.h declares ds::Order, ds::SameCell, "
      "defined in platform/dataset/Store.cc, which includes it"]),
    ("functions defined in their own source, a source without a header, another namespace or an unnamed one",
     {"platform/rtl/Dates.h": "namespace rtl {\nint DateToStr(int d);\nint Now();\nint Ticks();\n}  // namespace rtl\n",
      "platform/rtl/Dates.cc": '#include "platform/rtl/Dates.h"\nnamespace rtl {\nint Now() { return 0; }\n}  // namespace rtl\n',
      "platform/rtl/DateFormat.cc": '#include "platform/rtl/Dates.h"\nnamespace rtl {\nint DateToStr(int d) { return d; }\n'
                                    '}  // namespace rtl\n',
      "platform/os/Clock.h": '#include "platform/rtl/Dates.h"\n',
      "platform/os/Clock.cc": '#include "platform/os/Clock.h"\nnamespace os {\nint Now() { return 1; }\n}  // namespace os\n'
                              'namespace rtl {\nnamespace {\nint Ticks() { return 2; }\n}  // namespace\n}  // namespace rtl\n'},
     []),
    ("a folder in no layer",
     {"platform/extra/Thing.h": '#include "platform/rtl/SysUtils.h"\n'},
     ["platform/extra/Thing.h: its folder lies in no layer"]),
    ("a catch with an empty body, on one line and over two",
     {"platform/rtl/Close.cc": "void Close() {\n  try {\n    Step();\n  } catch (...) {}\n"
                               "  try {\n    Step();\n  } catch (const std::exception&) {\n  }\n}\n"},
     ["platform/rtl/Close.cc:4: " + EMPTY_CATCH, "platform/rtl/Close.cc:7: " + EMPTY_CATCH]),
    ("an empty catch of a type with parentheses in a program",
     {"corvane/framework/Reply.cc": "int F() {\n  try {\n    return G();\n  }\n  catch (decltype(e) &) { }\n"
                                    "  return 0;\n}\n"},
     ["corvane/framework/Reply.cc:5: " + EMPTY_CATCH]),
    ("an empty catch holding only empty statements",
     {"platform/rtl/Close.cc": "void Close() {\n  try {\n    Step();\n  } catch (...) { ; }\n"
                               "  try {\n    Step();\n  } catch (const E&) {\n    ;;\n  }\n}\n"},
     ["platform/rtl/Close.cc:4: " + EMPTY_CATCH, "platform/rtl/Close.cc:7: " + EMPTY_CATCH]),
    ("an empty catch on a line with // in a string or a character before it",
     {"platform/rtl/Close.cc": 'void Close() {\n  Open("http://x"); try { Step(); } catch (...) {}\n'
                               "  char c = '/'; Open(\"\\\"//\"); try { Step(); } catch (...) {}\n}\n"},
     ["platform/rtl/Close.cc:2: " + EMPTY_CATCH, "platform/rtl/Close.cc:3: " + EMPTY_CATCH]),
    ("catches that say why, act, or lie in tests and fuzz targets, and one commented out",
     {"platform/rtl/Close.cc": "void Close() {\n  try {\n    Step();\n  } catch (...) {\n    // nothing left to close\n  }\n"
                               "  try {\n    Step();\n  } catch (...) { Log(); }\n  // catch (...) {}\n"
                               '  Open("x"); // "quoted" catch (...) {}\n}\n',
      "platform/rtl/tests/Close_test.cc": "void T() {\n  try {\n    Step();\n  } catch (...) {}\n}\n",
      "platform/rtl/fuzz/CloseFuzz.cc": "void T() {\n  try {\n    Step();\n  } catch (const E&) {\n  }\n}\n"},
     []),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in {**BASE, **files}.items():
            path = Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), "--root", root],
                              capture_output=True, text=True, check=False)
    return done.returncode, done.stdout.splitlines(), done.stderr


class CheckIncludes(unittest.TestCase):
    def test_cases(self):
        for case, files, faults in CASES:
            with self.subTest(case):
                code, lines, err = run(files)
                self.assertEqual(err, "")
                self.assertEqual(lines, faults)
                self.assertEqual(code, 1 if faults else 0)


if __name__ == "__main__":
    unittest.main()
