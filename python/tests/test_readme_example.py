"""The README's example programs, as a reader runs them: each `python` block is a program of its own,
run in a child process against the fake gateway set up as `demo/demo.py --serve` sets it up, with the
environment that the demo prints; what it prints must be the `text` block that the README shows right
after it (the lines of the callbacks may come in another order than the program's own)."""
import os
import re
import subprocess
import sys

import pytest

from sdk_helpers import ROOT

sys.path.insert(0, str(ROOT / "demo"))

import demo  # noqa: E402

# (language, text) of every fenced block of the README, in order.
BLOCKS = re.findall(r"^```(\w*)\n(.*?)^```$", (ROOT / "README.md").read_text(encoding="utf-8"), re.S | re.M)
EXAMPLES = [(text, BLOCKS[i + 1][1] if i + 1 < len(BLOCKS) and BLOCKS[i + 1][0] == "text" else None)
            for i, (language, text) in enumerate(BLOCKS) if language == "python"]


def test_the_readme_shows_a_program_and_what_it_prints():
    assert EXAMPLES and all(shown is not None for _, shown in EXAMPLES)


@pytest.mark.parametrize("program, shown", EXAMPLES, ids=[f"example{i + 1}" for i in range(len(EXAMPLES))])
def test_a_readme_example_prints_what_the_readme_shows(gateway, pki, tmp_path, program, shown):
    demo.script_gateway(gateway, pki)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               **demo.example_environment(gateway, pki))
    done = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert sorted(done.stdout.splitlines()) == sorted(shown.splitlines())
    # Every order that reached the gateway was signed with the certificate of the login.
    assert all(frame["verify_error"] is None for frame in gateway.frames(oprn="SetXBFTXOrd"))
