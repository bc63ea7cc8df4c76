"""The log files that creating a CoreSDK sets up under ./log, each run in its own process (the logger
is installed once per process) with a temporary working directory."""
import ast
import datetime
import fcntl
import importlib.util
import json
import os
import re
import select
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

import _kavro_oqa
from sdk_helpers import STOCK, login_body, stock_order_reply

ROOT = Path(__file__).resolve().parents[2]
PASSWORD = "Pw-Secret-7731"
API_KEY = "ApiKey-Secret-5529"
ECHOED_NONCE = "Nonce-Secret-3817"

_spec = importlib.util.spec_from_file_location("read_log", ROOT / "tools" / "read_log.py")
read_log = sys.modules["read_log"] = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(read_log)


def private_key_path():
    """The private half of the log key the module was built with: KAVRO_LOG_PRIVATE_KEY, else the
    pair that configure made in the build directory next to the module's folder."""
    given = os.environ.get("KAVRO_LOG_PRIVATE_KEY")
    path = Path(given) if given else Path(_kavro_oqa.__file__).resolve().parent.parent / "log_key" / "private.pem"
    if not path.is_file():
        pytest.skip(f"no private log key at {path}")
    return path


def run_python(script, cwd):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stderr) == (0, ""), done.stdout
    return done.stdout


def test_core_sdk_writes_the_day_files_and_program_log_reads_back(gateway, pki, tmp_path):
    cert = pki.p12["other_password"]
    # The login reply echoes secrets, under other records too: no log line shows them.
    body = login_body(pki, [STOCK])
    body["XPSAUTHN"]["auin"] = PASSWORD
    body["Echo"] = {"list": [{"nonce": ECHOED_NONCE, "auth": API_KEY}]}
    gateway.reply("AthMFAAUTHN", status={}, body=body)
    out = run_python(f"""
        import os, _kavro_oqa
        sdk = _kavro_oqa.CoreSDK(url={gateway.wss_url()!r})
        print(sorted(os.listdir("log")))
        assert sdk.login({pki.personal_id!r}, {PASSWORD!r}, {str(cert.path)!r}, {cert.password!r}).is_success
        sdk.logout()
        assert sdk.apikey_login({pki.personal_id!r}, {API_KEY!r}, {str(cert.path)!r}, {cert.password!r}).is_success
        second = _kavro_oqa.CoreSDK(url={gateway.wss_url()!r})
        second.shutdown()
        assert sdk.logout()
        sdk.shutdown()
    """, tmp_path)
    # The date the files were opened under; a run across midnight would see two.
    date = datetime.date.today().strftime("%Y%m%d")
    # Construction opens today's plain files (it logs too, so program.log may be there already).
    assert {f"client.log.{date}", f"notify.log.{date}"} <= set(ast.literal_eval(out))
    log = tmp_path / "log"
    assert sorted(p.name for p in log.iterdir()) == [f"client.log.{date}", f"notify.log.{date}", f"program.log.{date}"]

    program = (log / f"program.log.{date}").read_bytes()
    lines = program.split(b"\n")
    assert lines[0] == b"" and lines[1].startswith(b"K1 ") and lines[-1] == b""
    assert sum(line.startswith(b"K1 ") for line in lines) == 1, "the second CoreSDK wrote no header"

    contents = read_log.read_log(private_key_path().read_bytes(), program)
    assert contents.damaged == []
    assert len(contents.records) == sum(line.startswith(b"D1 ") for line in lines) > 0
    four_field = r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})? [-+]\d\d:\d\d (ERROR|WARN|INFO|DEBUG) \S+\] "
    three_field = r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})? [-+]\d\d:\d\d (ERROR|WARN|INFO|DEBUG)\] "
    assert all(re.match(four_field, record) for record in contents.records), contents.records[:3]
    client = (log / f"client.log.{date}").read_text().splitlines()
    assert client and all(re.match(three_field, line) for line in client), client[:3]
    # Every client line is in program.log too, with its own time stamp and the target.
    strip = lambda line: line.split("] ", 1)[1]  # noqa: E731
    program_client = [strip(r) for r in contents.records if re.match(four_field.replace(r"\S+", "client"), r)]
    assert [strip(line) for line in client] == program_client

    texts = {"client.log": "\n".join(client), "notify.log": (log / f"notify.log.{date}").read_text(),
             "program.log": "\n".join(contents.records)}
    for name, text in texts.items():
        for secret in (PASSWORD, API_KEY, ECHOED_NONCE, cert.password):
            assert secret not in text, (name, secret)


def test_a_caller_text_cannot_forge_a_log_line(gateway, tmp_path):
    # A line feed, the Unicode line and paragraph separators (which splitlines() also ends a line at)
    # and a right-to-left override and mark that would show what follows them backwards.
    forged = ("A123456789\n[2026-01-01 09:00:00 +08:00 INFO] [login] forged\0\x1b[2K"
              "\u2028[2026-01-01 09:00:01 +08:00 INFO] [login] \u202eforged\u200f too\u2029")
    run_python(f"""
        import _kavro_oqa
        sdk = _kavro_oqa.CoreSDK(url={gateway.wss_url()!r})
        assert not sdk.dma_login({forged!r}, "pw").is_success
        sdk.shutdown()
    """, tmp_path)
    shown = (r"[dma_login] personal_id=A123456789\n[2026-01-01 09:00:00 +08:00 INFO] [login] forged\0\u{1b}[2K"
             r"\u{2028}[2026-01-01 09:00:01 +08:00 INFO] [login] \u{202e}forged\u{200f} too\u{2029}")
    (client,) = (tmp_path / "log").glob("client.log.*")
    lines = client.read_text().splitlines()
    assert [line.split("] ", 1)[1] for line in lines if "forged" in line] == [shown]
    assert not any(c in line for line in lines for c in "\0\x1b\u2028\u2029\u202e\u200f")
    (program,) = (tmp_path / "log").glob("program.log.*")
    records = read_log.read_log(private_key_path().read_bytes(), program.read_bytes()).records
    assert [r.split("] ", 1)[1] for r in records if "forged" in r] == [shown]


def test_a_warning_is_on_disk_when_its_call_returns(gateway, pki, tmp_path):
    # The process ends at once after the warning, without the exit that writes what is queued.
    cert = pki.p12["other_password"]
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki, [STOCK]))
    run_python(f"""
        import os, _kavro_oqa
        from _kavro_oqa import BSAction, MarketType, Order, OrderType, PriceType, TimeInForce
        sdk = _kavro_oqa.CoreSDK(url={gateway.wss_url()!r})
        account = sdk.login({pki.personal_id!r}, {PASSWORD!r}, {str(cert.path)!r}, {cert.password!r}).data[0]
        order = Order(BSAction.Buy, "2881", 0, MarketType.Common, PriceType.Limit, TimeInForce.ROD, OrderType.Stock,
                      price="66", user_def="x y")
        refused = sdk.stock.place_order(account, order)
        os._exit(0 if refused.message == "Quantity must >= 1, input is 0" else 3)
    """, tmp_path)
    warning = "[place_order] user_def contains invalid characters: ' '"
    (client,) = (tmp_path / "log").glob("client.log.*")
    assert warning in [line.split("] ", 1)[1] for line in client.read_text().splitlines()]
    (program,) = (tmp_path / "log").glob("program.log.*")
    records = read_log.read_log(private_key_path().read_bytes(), program.read_bytes()).records
    assert warning in [record.split("] ", 1)[1] for record in records]


def test_read_log_reports_damaged_lines(gateway, tmp_path):
    run_python(f"""
        import _kavro_oqa
        _kavro_oqa.CoreSDK(url={gateway.wss_url()!r}).shutdown()
    """, tmp_path)
    (program,) = (tmp_path / "log").glob("program.log.*")
    tool = [sys.executable, str(ROOT / "tools" / "read_log.py"), str(private_key_path()), str(program)]
    good = subprocess.run(tool, capture_output=True, text=True, timeout=30)
    assert (good.returncode, good.stderr) == (0, "")
    original = read_log.read_log(private_key_path().read_bytes(), program.read_bytes()).records
    assert original and good.stdout == "".join(record + "\n" for record in original)

    lines = program.read_text().split("\n")
    d1 = next(i for i, line in enumerate(lines) if line.startswith("D1 "))
    tag, file_id, sealed = lines[d1].split(" ")
    middle = len(sealed) // 2
    lines[d1] = f"{tag} {file_id} {sealed[:middle]}{'B' if sealed[middle] == 'A' else 'A'}{sealed[middle + 1:]}"
    lines.insert(d1 + 1, "X1 not a log line")
    program.write_text("\n".join(lines))
    bad = subprocess.run(tool, capture_output=True, text=True, timeout=30)
    assert bad.returncode == 1
    assert bad.stderr.splitlines() == [f"line {d1 + 1}: damaged (tag mismatch)",
                                       f"line {d1 + 2}: not a K1 or D1 line"]
    assert bad.stdout == "".join(record + "\n" for record in original[1:])


def test_core_sdk_is_created_when_log_cannot_be(gateway, tmp_path):
    (tmp_path / "log").write_text("a file, not a folder")
    out = run_python(f"""
        import _kavro_oqa
        sdk = _kavro_oqa.CoreSDK(url={gateway.wss_url()!r})
        print(type(sdk).__name__)
        sdk.shutdown()
    """, tmp_path)
    assert out == "CoreSDK\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["log"]
    assert (tmp_path / "log").read_text() == "a file, not a folder"


STALL_S = 6.0


class PausingReader:
    """The reading end of a FIFO, read on a thread of its own into `data` until EOF; `pause()` stops
    the reading and fills what the pipe holds (cut to its least, 4096 bytes) with empty lines, which a
    log reader skips, so that the next write into it blocks; `resume()` reads on."""

    QUIET_S = 0.3

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.filler = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.filler, fcntl.F_SETPIPE_SZ, 4096)
        self.data = bytearray()
        self.paused = threading.Event()
        self.resumed = threading.Event()
        self.idle = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        quiet_since = None
        while True:
            # Paused only between two of the writer's writes: a write larger than the pipe goes in
            # pieces as the pipe drains, and the filler's lines would land between them. The writer
            # writes a batch at once, so a pipe empty for QUIET_S after a whole line has no write under way.
            if (self.paused.is_set() and not self.resumed.is_set() and quiet_since is not None
                    and time.monotonic() - quiet_since >= self.QUIET_S and self.data[-1:] in (b"", b"\n")):
                self.idle.set()
                self.resumed.wait()
            ready, _, _ = select.select([self.fd], [], [], 0.01)
            if not ready:
                quiet_since = quiet_since or time.monotonic()
                continue
            quiet_since = None
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            if not chunk:
                if self.filler is None:
                    return  # every writer has closed its end
                continue
            self.data += chunk

    def pause(self):
        self.paused.set()
        assert self.idle.wait(timeout=10)
        for size in (512, 1):
            try:
                while True:
                    os.write(self.filler, b"\n" * size)
            except BlockingIOError:
                pass
        os.close(self.filler)
        self.filler = None

    def resume(self):
        self.resumed.set()

    def close(self):
        self.resume()
        self.thread.join(timeout=30)
        os.close(self.fd)
        if self.filler is not None:
            os.close(self.filler)


def test_a_stalled_program_log_holds_neither_a_reply_nor_another_threads_order(gateway, pki, tmp_path):
    """After the login, program.log (a FIFO) stops taking writes for STALL_S seconds, its reader
    paused and its buffer full: the writer thread is stuck in a write. A query whose reply is
    malformed (an error logged on the connection's I/O thread) and an order from another thread
    both return at once, and once the reader goes on, every record is there."""
    cert = pki.p12["openssl_default"]
    gateway.login_cert(pki.personal_id, pki.user_cert)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    gateway.reply("GetXBFTXOrd", count=1, body_raw='{"TAStatus":{"code":')
    stock_order_reply(gateway, count=1)
    log = tmp_path / "log"
    log.mkdir(mode=0o700)
    fifo = log / f"program.log.{datetime.date.today().strftime('%Y%m%d')}"
    os.mkfifo(fifo, 0o600)
    reader = PausingReader(fifo)

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    script = f"""
        import json, sys, threading, time, _kavro_oqa
        from sdk_helpers import stock_buy
        sdk = _kavro_oqa.CoreSDK(url={gateway.wss_url()!r})
        account = sdk.login({pki.personal_id!r}, "pw", {str(cert.path)!r}, {cert.password!r}).data[0]
        print("logged in", flush=True)
        sys.stdin.readline()
        query = {{}}
        def ask():
            query["ok"] = sdk.stock.get_order_results(account).is_success
        asking = threading.Thread(target=ask)
        asking.start()
        asking.join(1.0)
        start = time.monotonic()
        placed = sdk.stock.place_order(account, stock_buy())
        order_s = time.monotonic() - start
        asking.join()
        print(json.dumps({{"order_s": order_s, "order_ok": placed.is_success, "query": query}}), flush=True)
        sys.stdin.readline()
        sdk.shutdown()
    """
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)], cwd=tmp_path, env=env, text=True,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    resume = threading.Timer(STALL_S, reader.resume)
    try:
        assert proc.stdout.readline() == "logged in\n"
        reader.pause()
        resume.start()
        proc.stdin.write("\n")
        proc.stdin.flush()
        line = proc.stdout.readline()
        during_stall = not reader.resumed.is_set()
        # The process ends once the reader reads again: its exit writes what is queued.
        reader.resumed.wait(timeout=30)
        proc.stdin.write("\n")
        proc.stdin.flush()
        _, err = proc.communicate(timeout=60)
    finally:
        resume.cancel()
        if proc.poll() is None:
            proc.kill()
        reader.close()
    assert (proc.returncode, err) == (0, ""), line
    result = json.loads(line)
    assert result["order_ok"] and result["query"] == {"ok": False}, result
    assert during_stall and result["order_s"] < 1.0, result

    contents = read_log.read_log(private_key_path().read_bytes(), bytes(reader.data))
    assert contents.damaged == []
    messages = [record.split("] ", 1)[1] for record in contents.records]
    assert any(m.startswith("Response parse error: ") for m in messages)
    assert any(m.startswith("[place_order] ") for m in messages)
    assert not any(m.startswith("log records dropped") for m in messages)
