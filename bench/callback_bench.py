#!/usr/bin/env python3
"""Callback dispatcher benchmark: messages put on a CoreSDK's callback channel by a C++ pusher thread
(the probe module _kavro_callback_probe, which runs the product's dispatcher code) reach a Python
callable.

- throughput: N messages pushed as fast as the pusher can; callbacks per second from the first push
  to the last callback;
- latency: events pushed one at a time (INTERVAL_US apart, so the dispatcher is idle between them),
  each carrying its steady-clock send time; the callable takes time.monotonic_ns() (the same clock)
  on entry. Push-to-callback latency p50 / p99 / max.

    cmake --build build/default --target _kavro_callback_probe
    python3 bench/callback_bench.py [--count N] [--latency-count N] [--interval-us U]

Optionally --gateway also measures pushes from the fake gateway process through a real CoreSDK
(WebSocket, message handler, channel, dispatcher), which the Python gateway itself limits.
"""
from __future__ import annotations

import argparse
import importlib.util
import statistics
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "default" / "python"
KINDS = {"event": 6, "order": 0, "fill": 2}


def load(name: str):
    for path in sorted(BUILD.glob(f"{name}*.so")):
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module
    sys.exit(f"{name} not found in {BUILD}: build it first (cmake --build build/default --target {name})")


def throughput(Harness, kind: str, count: int) -> float:
    h = Harness()
    done = threading.Event()
    seen = 0

    def callback(first, second):
        nonlocal seen
        seen += 1
        if seen == count:
            done.set()

    h.set(KINDS[kind], callback)
    start = time.perf_counter()
    h.push_from_thread(KINDS[kind], count)
    if not done.wait(120):
        sys.exit(f"only {seen} of {count} callbacks arrived")
    elapsed = time.perf_counter() - start
    h.join()
    h.shutdown()
    return count / elapsed


def latency(Harness, count: int, interval_us: int) -> list[int]:
    h = Harness()
    samples: list[int] = []
    done = threading.Event()

    def callback(code, text):
        now = time.monotonic_ns()
        samples.append(now - int(text))
        if len(samples) == count:
            done.set()

    h.set(KINDS["event"], callback)
    h.push_from_thread(KINDS["event"], count, interval_us, True)
    if not done.wait(120):
        sys.exit(f"only {len(samples)} of {count} callbacks arrived")
    h.join()
    h.shutdown()
    return samples


def percentile(values: list[int], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def gateway_throughput(count: int) -> float:
    sys.path.insert(0, str(ROOT / "testing"))
    sys.path.insert(0, str(BUILD))
    import json
    import os
    import tempfile

    import _kavro_oqa
    from gateway_client import FakeGateway

    with tempfile.TemporaryDirectory() as tmp:
        gw = FakeGateway.start(tmp)
        try:
            os.environ["SSL_CERT_FILE"] = gw.ca_file
            sdk = _kavro_oqa.CoreSDK(url=gw.wss_url())
            done = threading.Event()
            seen = 0

            def on_event(code, text):
                pass

            def on_filled(err, fill):
                nonlocal seen
                seen += 1
                if seen == count:
                    done.set()

            sdk.set_on_event(on_event)
            sdk.set_on_filled(on_filled)
            header = json.dumps({"_c": "C", "_t": "ICP.XBF.XBFTXFIL", "U": "u"})
            body = json.dumps({"date": "2024/03/15", "comp": 6460, "sett": "26", "comm": "x0001", "symb": "2330",
                               "losh": 1, "txtr": 0, "txse": "1", "fxse": "1", "agpr": 580.0, "agsh": 1000,
                               "fxpr": 580.0, "fxtm": "10:00:01.000"})
            start = time.perf_counter()
            for _ in range(count):
                gw.push(header + body)
            done.wait(60)
            elapsed = time.perf_counter() - start
            sdk.shutdown()
            return seen / elapsed
        finally:
            gw.stop()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=500_000, help="messages per throughput run")
    parser.add_argument("--latency-count", type=int, default=20_000)
    parser.add_argument("--interval-us", type=int, default=200)
    parser.add_argument("--gateway", type=int, default=0, metavar="N", help="also push N fills from the fake gateway")
    args = parser.parse_args()

    Harness = load("_kavro_callback_probe").Harness
    for kind in ("event", "order", "fill"):
        rates = [throughput(Harness, kind, args.count) for _ in range(3)]
        print(f"throughput {kind:5}: {max(rates):12,.0f} callbacks/s (best of 3, {args.count:,} messages)")
    samples = latency(Harness, args.latency_count, args.interval_us)
    us = [s / 1000 for s in samples]
    print(f"latency (idle, {args.interval_us} us apart, {len(us):,} events): p50 {percentile(us, 50):.1f} us, "
          f"p99 {percentile(us, 99):.1f} us, max {max(us):.1f} us, mean {statistics.fmean(us):.1f} us")
    if args.gateway:
        print(f"fake gateway fills: {gateway_throughput(args.gateway):,.0f} callbacks/s ({args.gateway:,} pushes)")


if __name__ == "__main__":
    main()
