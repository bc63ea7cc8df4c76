"""The example programs of the README and of its reference page, as a reader runs them: each `python`
block is a program of its own, run in a child process against the fake gateway set up as
`demo/demo.py --serve` sets it up, with the environment that the demo prints; what it prints must be
the `text` block that the page shows right after it (the lines of the callbacks may come in another
order than the program's own). And every link of those pages and of DEVELOPING.md leads somewhere:
to a file of the checkout, and to a heading of it where it names one."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from sdk_helpers import ROOT

sys.path.insert(0, str(ROOT / "demo"))

import demo  # noqa: E402

PAGES = [ROOT / "README.md", ROOT / "docs" / "reference.md"]
DOCUMENTS = PAGES + [ROOT / "DEVELOPING.md"]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.S | re.M)


def examples(page: Path):
    """(program, the text shown after it or None) of every `python` block of the page."""
    blocks = FENCE.findall(page.read_text(encoding="utf-8"))
    return [(text, blocks[i + 1][1] if i + 1 < len(blocks) and blocks[i + 1][0] == "text" else None)
            for i, (language, text) in enumerate(blocks) if language == "python"]


EXAMPLES = [(page, i + 1, program, shown) for page in PAGES for i, (program, shown) in enumerate(examples(page))]


def test_every_page_shows_programs_and_what_they_print():
    for page in PAGES:
        found = examples(page)
        assert found and all(shown is not None for _, shown in found), page


@pytest.mark.parametrize("page, number, program, shown", EXAMPLES,
                         ids=[f"{page.stem}-example{number}" for page, number, _, _ in EXAMPLES])
def test_an_example_prints_what_its_page_shows(gateway, pki, tmp_path, page, number, program, shown):
    demo.script_gateway(gateway, pki)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               **demo.example_environment(gateway, pki))
    done = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert sorted(done.stdout.splitlines()) == sorted(shown.splitlines())
    # Every order that reached the gateway was signed with the certificate of the login.
    assert all(frame["verify_error"] is None for frame in gateway.frames(oprn="SetXBFTXOrd"))
    assert all(frame["verify_error"] is None for frame in gateway.frames(oprn="AtxXBFTXORD"))


def anchor(heading: str) -> str:
    """The anchor a heading gets on the code host: lower case, its punctuation dropped (hyphens and
    underscores kept), its spaces hyphens."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(document: Path) -> set[str]:
    text = FENCE.sub("", document.read_text(encoding="utf-8"))
    seen: dict[str, int] = {}
    out = set()
    for heading in re.findall(r"^#{1,6} (.+)$", text, re.M):
        base = anchor(heading)
        count = seen.get(base, 0)
        seen[base] = count + 1
        out.add(base if count == 0 else f"{base}-{count}")
    return out


def links(document: Path):
    """(target, its anchor or None) of every link of the document, code left out."""
    text = re.sub(r"`[^`\n]*`", "", FENCE.sub("", document.read_text(encoding="utf-8")))
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, name = target.partition("#")
        yield (document if not path else (document.parent / path).resolve()), name or None


def test_every_link_leads_to_a_file_and_heading():
    broken = []
    for document in DOCUMENTS:
        for target, name in links(document):
            if not target.exists():
                broken.append(f"{document.name}: {target} does not exist")
            elif name is not None and name not in anchors(target):
                broken.append(f"{document.name}: {target.name} has no heading #{name}")
    assert broken == []


def test_the_contents_list_every_section_in_order():
    for page in PAGES:
        text = FENCE.sub("", page.read_text(encoding="utf-8"))
        sections = [h for h in re.findall(r"^## (.+)$", text, re.M) if h != "Contents"]
        contents = text.split("## Contents\n", 1)[1].split("\n## ", 1)[0]
        listed = re.findall(r"^- \[(.+?)\]\(#([^)]+)\)$", contents, re.M)
        assert listed == [(h.replace("`", ""), anchor(h)) for h in sections], page


def test_the_anchors_are_the_code_hosts():
    assert [anchor(h) for h in ("What an order's result says", "fork()", "`./run` on a fresh machine",
                                "Events, and no automatic reconnect", "The library's threads")] == [
        "what-an-orders-result-says", "fork", "run-on-a-fresh-machine", "events-and-no-automatic-reconnect",
        "the-librarys-threads"]
