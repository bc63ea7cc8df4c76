"""The include-layer check: the repository passes, and each kind of back edge fails it; and no Python
test module imports another (what the suites share lives in testing/)."""
import ast
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_layers.py"


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True, timeout=60)


def test_repository_has_no_back_edges():
    result = run_check(ROOT)
    assert result.returncode == 0, result.stdout


# (file, its include, whether the include is allowed)
CASES = [
    ("sdk-core/src/kavro/ws_connector.cpp", "kavro/methods/auth.h", False),
    ("sdk-core/src/kavro/ws_connector.h", "kavro/kavro_sdk/event.h", False),
    ("sdk-core/src/kavro/callback_message.h", "kavro/kavro_sdk/event.h", False),
    ("sdk-core/src/util/dates.h", "vocabulary/error.h", False),
    ("sdk-core/src/kavro/models/recover.h", "kavro/methods/common.h", False),
    ("sdk-core/src/vocabulary/constants.h", "kavro/models/readers.h", False),
    ("sdk-core/src/vocabulary/error.h", "transport/tls.h", False),
    ("sdk-core/src/transport/tls.h", "kavro/types.h", False),
    ("sdk-core/src/cert/cert.h", "kavro/models/readers.h", False),
    ("sdk-core/src/kavro/models/stock/order.h", "kavro/push_records.h", False),
    ("sdk-core/src/kavro/methods/method_call.h", "kavro/ws_connector.h", False),
    ("sdk-core/src/kavro/methods/method_call.cpp", "kavro/ws_connector.h", True),
    ("sdk-core/src/kavro/push_records.h", "kavro/models/stock/filled.h", True),
    ("sdk-core/src/kavro/models/stock/order.h", "cert/cert.h", True),
    ("sdk-core/src/transport/tls.h", "kavro/ws_connector.h", False),
    ("sdk-core/src/kavro/kavro_sdk/kavro_sdk.h", "kavro_glue.h", True),  # unknown: not judged
    ("python/src/stock.cpp", "kavro/kavro_sdk/kavro_sdk.h", True),
    ("sdk-core/src/kavro/methods/method_call.h", "kavro/models/readers.h", True),
    ("sdk-core/src/transport/tls.h", "vocabulary/error.h", True),
]


@pytest.mark.parametrize("source,include,allowed", CASES, ids=[f"{c[0]}->{c[1]}" for c in CASES])
def test_each_back_edge_fails(tmp_path, source, include, allowed):
    # A minimal tree: every header named exists, and the one source includes the other.
    target = tmp_path / "sdk-core/src" / include
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text("#pragma once\n")
    file = tmp_path / source
    file.parent.mkdir(parents=True, exist_ok=True)
    file.write_text(f'#include "{include}"\n')
    result = run_check(tmp_path)
    assert (result.returncode == 0) == allowed, result.stdout
    if not allowed:
        assert f"{source} (" in result.stdout


def test_no_test_module_imports_another():
    folders = [ROOT / "python" / "tests", ROOT / "testing" / "tests"]
    test_modules = {path.stem for folder in folders for path in folder.glob("*.py")}
    found = []
    for folder in folders:
        for path in sorted(folder.glob("*.py")):
            for node in ast.walk(ast.parse(path.read_text(), str(path))):
                if isinstance(node, ast.Import):
                    names = [alias.name for alias in node.names]
                elif isinstance(node, ast.ImportFrom) and node.level == 0:
                    names = [node.module]
                else:
                    continue
                found += [f"{path.relative_to(ROOT)}:{node.lineno} {name}" for name in names
                          if name.split(".")[0] in test_modules]
    assert found == []
