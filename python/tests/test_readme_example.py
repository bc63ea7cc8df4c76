"""The example programs of the README and of its other pages, as a reader runs them: each `python`
block is a program of its own, run in a child process against the fake gateway set up as
`demo/demo.py --serve` sets it up, with the environment that the demo prints; what it prints must be
the `text` block that the page shows right after it, line for line in order, unless the page says
between the two that the lines of the callbacks may come in another order than the program's own:
then the callbacks' lines and the program's own are each in order. The README's reconnect example
also survives a gateway that stays down for a while after the connection ended. And every link of
those pages and of DEVELOPING.md leads somewhere: to a file of the checkout, and to a heading of it
where it names one."""
import os
import re
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from sdk_helpers import ROOT

sys.path.insert(0, str(ROOT / "demo"))

import demo  # noqa: E402

PAGES = [ROOT / "README.md", ROOT / "docs" / "reference.md", ROOT / "docs" / "conditional-orders.md"]
DOCUMENTS = PAGES + [ROOT / "DEVELOPING.md"]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.S | re.M)
# What a page says between a program and its output when the callbacks' lines may interleave.
ANOTHER_ORDER = "may come in another order than the program's own"
# The lines that a callable prints, on the callback thread.
CALLBACK_LINE = re.compile(r"^(event \d+|report): ")


def examples(page: Path):
    """(program, the text shown after it or None, whether the page lets the callbacks' lines come in
    another order) of every `python` block of the page."""
    text = page.read_text(encoding="utf-8")
    blocks = list(FENCE.finditer(text))
    found = []
    for i, block in enumerate(blocks):
        if block.group(1) != "python":
            continue
        after = blocks[i + 1] if i + 1 < len(blocks) and blocks[i + 1].group(1) == "text" else None
        between = " ".join(text[block.end():after.start()].split()) if after else ""
        found.append((block.group(2), after.group(2) if after else None, ANOTHER_ORDER in between))
    return found


EXAMPLES = [(page, i + 1, program, shown, interleaved) for page in PAGES
            for i, (program, shown, interleaved) in enumerate(examples(page))]


def by_thread(lines):
    """The callbacks' lines and the program's own, each in the order printed."""
    return ([line for line in lines if CALLBACK_LINE.match(line)],
            [line for line in lines if not CALLBACK_LINE.match(line)])


def test_every_page_shows_programs_and_what_they_print():
    for page in PAGES:
        found = examples(page)
        assert found and all(shown is not None for _, shown, _ in found), page


def run_example(gateway, pki, cwd, program, url=None, timeout=60):
    demo.script_gateway(gateway, pki)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               **demo.example_environment(gateway, pki))
    if url is not None:
        env["KAVRO_URL"] = url
    return subprocess.run([sys.executable, "-c", program], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout)


@pytest.mark.parametrize("page, number, program, shown, interleaved", EXAMPLES,
                         ids=[f"{page.stem}-example{number}" for page, number, *_ in EXAMPLES])
def test_an_example_prints_what_its_page_shows(gateway, pki, tmp_path, page, number, program, shown, interleaved):
    done = run_example(gateway, pki, tmp_path, program)
    assert (done.returncode, done.stderr) == (0, "")
    printed, expected = done.stdout.splitlines(), shown.splitlines()
    if interleaved:
        assert by_thread(printed) == by_thread(expected)
    else:
        assert printed == expected
    # Every order that reached the gateway was signed with the certificate of the login.
    assert all(frame["verify_error"] is None for frame in gateway.frames(oprn="SetXBFTXOrd"))
    assert all(frame["verify_error"] is None for frame in gateway.frames(oprn="AtxXBFTXORD"))


class Outage:
    """A relay in front of the gateway that goes down when `begins()` holds as the gateway sends
    something: it cuts every connection it carries, then refuses connects for `seconds`, then relays
    again on the same port."""

    def __init__(self, port: int, begins, seconds: float) -> None:
        self.target, self.begins, self.seconds = ("127.0.0.1", port), begins, seconds
        self.lock = threading.Lock()
        self.sockets: list[socket.socket] = []
        self.went_down = self.came_back = None
        self.listener = socket.create_server(("127.0.0.1", 0), reuse_port=False)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, args=(self.listener,), daemon=True).start()

    def url(self, gateway) -> str:
        return gateway.wss_url().replace(f":{gateway.wss_port}/", f":{self.port}/")

    def _accept(self, listener: socket.socket) -> None:
        while True:
            try:
                client, _ = listener.accept()
                upstream = socket.create_connection(self.target)
            except OSError:
                return
            with self.lock:
                self.sockets += [client, upstream]
            threading.Thread(target=self._relay, args=(client, upstream, False), daemon=True).start()
            threading.Thread(target=self._relay, args=(upstream, client, True), daemon=True).start()

    def _relay(self, source: socket.socket, sink: socket.socket, from_gateway: bool) -> None:
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            if data and from_gateway and self.went_down is None and self.begins():
                self._go_down()
                return
            try:
                if not data:
                    sink.shutdown(socket.SHUT_WR)
                    return
                sink.sendall(data)
            except OSError:
                return

    def _go_down(self) -> None:
        with self.lock:
            if self.went_down is not None:
                return
            self.went_down = time.monotonic()
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept, which a close alone does not
            self.listener.close()
            for s in self.sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        threading.Thread(target=self._come_back, daemon=True).start()

    def _come_back(self) -> None:
        time.sleep(self.seconds)
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen()
        self.listener, self.came_back = listener, time.monotonic()
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def close(self) -> None:
        with self.lock:
            for s in self.sockets + [self.listener]:
                s.close()


RECONNECT = next((program, shown) for page, _, program, shown, _ in EXAMPLES
                 if page.name == "README.md" and 'user_def="lost"' in program)
RETRY_LINE = re.compile(r"^login failed: Login Error, IO error: Connection refused; trying again in \d+ s$")


def test_the_reconnect_example_waits_out_a_gateway_that_is_down(gateway, pki, tmp_path):
    """The gateway takes the tagged order and ends the connection without an answer; then it cannot be
    reached for 3 s. The example tries its login until the gateway is back, and goes on as the page
    shows, with a line for each login tried meanwhile."""
    program, shown = RECONNECT

    def order_taken():
        return any(b'"lost"' in frame["data"] for frame in gateway.frames(oprn="SetXBFTXOrd"))

    outage = Outage(gateway.wss_port, order_taken, 3.0)
    try:
        done = run_example(gateway, pki, tmp_path, program, url=outage.url(gateway), timeout=90)
    finally:
        outage.close()
    assert (done.returncode, done.stderr) == (0, "")
    assert outage.went_down is not None and outage.came_back is not None
    callbacks, own = by_thread(done.stdout.splitlines())
    retries = [line for line in own if line.startswith("login failed:")]
    assert retries and all(RETRY_LINE.match(line) for line in retries), own
    assert callbacks == by_thread(shown.splitlines())[0]
    # The program's own lines are the page's, with the tries in their place: after the order's failure.
    expected = by_thread(shown.splitlines())[1]
    assert own == expected[:1] + retries + expected[1:]
    # The order reached the gateway once: the program found it rather than send it again.
    assert len([f for f in gateway.frames(oprn="SetXBFTXOrd") if b'"lost"' in f["data"]]) == 1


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
