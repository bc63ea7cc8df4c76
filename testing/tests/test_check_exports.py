"""tools/check_exports.py on a small module built here: it passes a module that exports its init function
alone and carries no test hook, and names what else a module exports, the init function it lacks, or
the test hooks it carries."""
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_exports.py"

pytestmark = pytest.mark.skipif(not all(shutil.which(t) for t in ("g++", "ninja", "nm", "c++filt")),
                                reason="needs g++, ninja and binutils")

# `helper` is what a module's code calls, `set_limit_for_testing` a test hook that nothing calls.
SOURCE = textwrap.dedent("""\
    namespace rows {
    int limit = 1;
    int helper() { return limit; }
    void set_limit_for_testing(int value) { limit = value; }
    }  // namespace rows
    extern "C" __attribute__((visibility("default"))) void* PyInit__rows() {
      return reinterpret_cast<void*>(&rows::helper);
    }
    """)

NINJA = textwrap.dedent("""\
    rule cxx
      command = g++ -O1 -fPIC {cxx_flags} -c $in -o $out
    rule link
      command = g++ -shared $in {link_flags} -o $out
    build rows.o: cxx rows.cpp
    build _rows.abi3.so: link rows.o
    build rows: phony _rows.abi3.so
    """)

KEEP_INIT = "{\n  global: PyInit__rows;\n  local: *;\n};\n"
KEEP_NOTHING = "{\n  local: *;\n};\n"

HIDDEN = "-fvisibility=hidden -ffunction-sections"
DROP_UNUSED = "-Wl,--gc-sections"
HOOK = ["rows: _rows.abi3.so carries 1 test hook:", "    rows::set_limit_for_testing(int)"]

# (name, compile flags, the version script or None, more link flags, what the check prints: each
# line expected)
CASES = [
    ("everything exported", "", None, "",
     ["rows: _rows.abi3.so exports 3 symbols besides PyInit__rows:", "    rows::set_limit_for_testing(int)",
      "    rows::limit", "    rows::helper()"] + HOOK),
    ("the init function alone, the hook dropped", HIDDEN, KEEP_INIT, DROP_UNUSED, []),
    ("the init function alone, the hook kept", HIDDEN, KEEP_INIT, "", HOOK),
    ("the hook's section not its own", "-fvisibility=hidden", KEEP_INIT, DROP_UNUSED, HOOK),
    ("no symbol table", HIDDEN, KEEP_INIT, DROP_UNUSED + " -s",
     ["rows: _rows.abi3.so has no symbol table to look for test hooks in"]),
    ("no init function", HIDDEN, KEEP_NOTHING, "", ["rows: _rows.abi3.so does not export PyInit__rows"]
     + HOOK),
]


@pytest.mark.parametrize("name,cxx_flags,script,more_link_flags,expected", CASES, ids=[c[0] for c in CASES])
def test_names_every_export_but_the_init_function_and_every_test_hook(tmp_path, name, cxx_flags, script,
                                                                      more_link_flags, expected):
    (tmp_path / "rows.cpp").write_text(SOURCE)
    link_flags = more_link_flags
    if script is not None:
        (tmp_path / "rows.map").write_text(script)
        link_flags += " -Wl,--version-script=rows.map"
    (tmp_path / "build.ninja").write_text(NINJA.format(cxx_flags=cxx_flags, link_flags=link_flags))
    subprocess.run(["ninja", "-C", str(tmp_path), "rows"], check=True, capture_output=True, timeout=120)
    result = subprocess.run([sys.executable, str(CHECK), str(tmp_path), "rows"], capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == (1 if expected else 0), result.stdout + result.stderr
    assert result.stdout.splitlines() == expected
