"""tools/check_odr.py on a two-file library built here: it names a template instantiated over file-local
entities of one name in both files, and nothing else, whatever the visibility the files compile with."""
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_odr.py"

pytestmark = pytest.mark.skipif(not all(shutil.which(t) for t in ("g++", "ninja", "nm", "c++filt")),
                                reason="needs g++, ninja and binutils")

# Each file's own row, read through a template over the row; `helper` is file-local itself.
SOURCE = textwrap.dedent("""\
    template <const int& Row>
    __attribute__((noinline)) int read_row() {{ return Row; }}
    namespace {{
    constexpr int {row} = {value};
    __attribute__((noinline)) int helper() {{ return {value}; }}
    }}  // namespace
    int {function}() {{ return read_row<{row}>() + helper(); }}
    """)

NINJA = textwrap.dedent("""\
    rule cxx
      command = g++ -O1 -fPIC {flags} -c $in -o $out
    rule link
      command = g++ -shared $in -o $out
    build a.o: cxx a.cpp
    build b.o: cxx b.cpp
    build librows.so: link a.o b.o
    build rows: phony librows.so
    """)

# (name, the second file's row name, compile flags, whether the check fails). With hidden visibility
# the link exports neither copy, as the module's links do: the objects still define both.
CASES = [
    ("the same row name in both files", "kRow", "", True),
    ("the same row name, hidden visibility", "kRow", "-fvisibility=hidden -fvisibility-inlines-hidden", True),
    ("a row name of its own", "kOtherRow", "", False),
]


@pytest.mark.parametrize("name,second_row,flags,clash", CASES, ids=[c[0] for c in CASES])
def test_names_instantiations_over_file_local_entities_of_one_name(tmp_path, name, second_row, flags, clash):
    (tmp_path / "a.cpp").write_text(SOURCE.format(row="kRow", value=1, function="first"))
    (tmp_path / "b.cpp").write_text(SOURCE.format(row=second_row, value=2, function="second"))
    (tmp_path / "build.ninja").write_text(NINJA.format(flags=flags))
    subprocess.run(["ninja", "-C", str(tmp_path), "rows"], check=True, capture_output=True, timeout=120)
    result = subprocess.run([sys.executable, str(CHECK), str(tmp_path), "rows"], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == (1 if clash else 0), result.stdout + result.stderr
    if clash:
        assert "read_row<(anonymous namespace)::kRow>()" in result.stdout
        assert "a.o" in result.stdout and "b.o" in result.stdout
    # The file-local helper of the same name is never reported: every compiler keeps it local.
    assert "helper" not in result.stdout
