#!/usr/bin/env python3
"""What a waiting push costs in memory: a CoreSDK whose callable blocks while the fake gateway pushes
reports and fills, as a gateway does to a program whose callback is slow.

For each kind of push, a fresh CoreSDK: its callable blocks on the first push; WARMUP more pushes come
first (the channel's and the allocator's first growth), then COUNT; the process's resident size (RSS)
is read before and after those COUNT, and the growth divided by COUNT is the cost of one waiting push.
Each reading waits until the library has read every push sent so far: the gateway pings after them and
waits for the pong, which the library's I/O thread writes only once it has read what came before the
ping. Then the callable is let go and counts what reaches it: every push must, none lost on the way.

    python3 bench/backlog_memory.py [--count N] [--warmup N]

The module is the one `import _kavro_oqa` finds (installed, or PYTHONPATH=build/default/python after
a build); the fake gateway is testing/fake_gateway.py (it needs the packages cryptography and
websockets). The pushes are the golden messages of testing/messages/push/, and a new order's report
(the stock one without change details). The logs go to a temporary directory.
"""
from __future__ import annotations

import argparse
import ctypes
import json
import os
import socket
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "testing"))

import _kavro_oqa  # noqa: E402
from gateway_client import FakeGateway  # noqa: E402
from golden import golden_message  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")
LIBC = ctypes.CDLL(None)


def new_order_report(name: str) -> dict:
    """A report of a newly placed order: the golden record as an order report, without its changes."""
    record = dict(golden_message(name)["reply"], _oxtp=0)
    record.pop("XBFTXSTTS", None)
    return record


# name: (the push's topic, its record, the CoreSDK method that registers its callable)
KINDS = {
    "stock order report": ("ICP.XBF.XBFTXORD", new_order_report("push/stock_order"), "set_on_order"),
    "stock order change, 2 details": ("ICP.XBF.XBFTXORD", golden_message("push/stock_order")["reply"],
                                      "set_on_order_changed"),
    "futopt order report": ("ICP.XBF.XBFTXORD", new_order_report("push/futopt_order"), "set_on_futopt_order"),
    "futopt order change, 2 details": ("ICP.XBF.XBFTXORD", golden_message("push/futopt_order")["reply"],
                                       "set_on_order_futopt_changed"),
    "stock fill": ("ICP.XBF.XBFTXFIL", golden_message("push/stock_fill")["reply"], "set_on_filled"),
    "futopt fill": ("ICP.XBF.XBFTXFIL", golden_message("push/futopt_fill")["reply"], "set_on_futopt_filled"),
}


def rss_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def push_many(gateway: FakeGateway, text: str, count: int, window: int = 500) -> None:
    """Sends `count` push requests on a control connection of its own, `window` of them ahead of their
    answers (the gateway answers each connection's requests in order)."""
    request = (json.dumps({"cmd": "push", "text": text}) + "\n").encode()
    with socket.create_connection(("127.0.0.1", gateway.control_port), timeout=60) as sock, \
            sock.makefile("rb") as answers:
        sent = answered = 0
        while answered < count:
            ahead = min(window - (sent - answered), count - sent)
            if ahead > 0:
                sock.sendall(request * ahead)
                sent += ahead
            line = answers.readline()
            if not json.loads(line).get("ok"):
                raise RuntimeError(f"push refused: {line!r}")
            answered += 1


def read_so_far(gateway: FakeGateway) -> None:
    """Returns once the library has read every push sent before this call (its pong answers a ping
    that follows them), and a moment later, for its handler thread to queue the last of them."""
    pongs = len(gateway.connections()[-1]["pongs"])
    gateway.ping()
    gateway.wait_pings(pongs + 1, kind="pongs", timeout=60)
    time.sleep(0.3)


class Holder:
    """The callable: it blocks in its first call until let go, then counts every call."""

    def __init__(self) -> None:
        self.calls = 0
        self.entered = threading.Event()
        self.release = threading.Event()
        self.changed = threading.Condition()

    def __call__(self, error, pushed) -> None:
        with self.changed:
            self.calls += 1
            self.changed.notify_all()
        self.entered.set()
        self.release.wait()

    def wait_calls(self, count: int, timeout: float) -> int:
        with self.changed:
            self.changed.wait_for(lambda: self.calls >= count, timeout)
            return self.calls


def measure(gateway: FakeGateway, kind: str, count: int, warmup: int) -> tuple[float, int]:
    topic, record, setter = KINDS[kind]
    text = json.dumps({"_c": "C", "_t": topic, "U": "u"}) + json.dumps(record, ensure_ascii=False)
    gateway.reset()
    sdk = _kavro_oqa.CoreSDK(url=gateway.wss_url())
    hold = Holder()
    getattr(sdk, setter)(hold)
    try:
        gateway.push(text)
        if not hold.entered.wait(10):
            sys.exit(f"{kind}: the callable was not called")
        push_many(gateway, text, warmup)
        read_so_far(gateway)
        before = rss_bytes()
        push_many(gateway, text, count)
        read_so_far(gateway)
        after = rss_bytes()
    finally:
        hold.release.set()
    total = 1 + warmup + count
    reached = hold.wait_calls(total, timeout=120)
    if reached != total:
        sys.exit(f"{kind}: only {reached} of {total} pushes reached the callable")
    sdk.shutdown()
    # The allocator keeps the pages of the backlog that the callable worked off: hand them back, or
    # the next kind's backlog would grow into them unseen.
    LIBC.malloc_trim(0)
    return (after - before) / count, after - before


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=200_000, help="pushes measured per kind")
    parser.add_argument("--warmup", type=int, default=20_000, help="pushes before the measurement")
    parser.add_argument("--kind", choices=sorted(KINDS), action="append", help="only this kind (repeatable)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kavro-backlog-") as tmp:
        os.chdir(tmp)
        gateway = FakeGateway.start(Path(tmp) / "certs")
        try:
            os.environ["SSL_CERT_FILE"] = gateway.ca_file
            print(f"_kavro_oqa {_kavro_oqa.version()}, {args.count:,} waiting pushes per kind "
                  f"after {args.warmup:,}")
            for kind in args.kind or list(KINDS):
                per_push, grown = measure(gateway, kind, args.count, args.warmup)
                print(f"{kind:32} {per_push:6.0f} B per waiting push (RSS +{grown / 2**20:6.1f} MiB; "
                      f"all {1 + args.warmup + args.count:,} reached the callable)", flush=True)
        finally:
            gateway.stop()


if __name__ == "__main__":
    main()
