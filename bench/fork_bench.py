#!/usr/bin/env python3
"""fork() benchmark: what os.fork() costs a trading program, with a CoreSDK logged in with a
certificate against the loopback gateway (bench/loopback_gateway) and three threads placing signed
orders on it without a pause, beside the same program's fork with three threads busy in plain Python
and no CoreSDK (the floor: what the interpreter and the system take for a fork of this process).

For each, p50 and p99 of N forks (the time os.fork() takes to return in the parent; the child ends at
once with os._exit), and the ratio to the floor. A fork waits for the library's threads to be outside
the C library and OpenSSL (an I/O thread parks between two handlers, a signature under way ends), for
the log writer to finish the batch it is writing, and for the process-wide locks of the library.

    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKAVRO_BUILD_BENCH=ON && cmake --build build/release
    KAVRO_BUILD=build/release python3 bench/fork_bench.py [--forks N]
"""
from __future__ import annotations

import argparse
import hashlib
import os
import sys
import tempfile
import threading
import time
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from order_bench import certs, percentile, sdk_placer, start_gateway  # noqa: E402


def fork_times(forks: int) -> list[int]:
    """The parent's time (ns) of each of `forks` forks, a few milliseconds apart."""
    samples = []
    for _ in range(forks):
        start = time.perf_counter_ns()
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        samples.append(time.perf_counter_ns() - start)
        os.waitpid(pid, 0)
        time.sleep(0.002)
    return samples


def busy(work, stop: threading.Event) -> list[threading.Thread]:
    def loop() -> None:
        while not stop.is_set():
            work()
    threads = [threading.Thread(target=loop, daemon=True) for _ in range(3)]
    for thread in threads:
        thread.start()
    return threads


def measured(work, forks: int) -> list[int]:
    stop = threading.Event()
    threads = busy(work, stop)
    time.sleep(0.2)
    samples = fork_times(forks)
    stop.set()
    for thread in threads:
        thread.join()
    return samples


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--forks", type=int, default=200)
    args = parser.parse_args()
    # A fork of a threaded program is what is measured: the interpreter's warning about it is not.
    warnings.simplefilter("ignore", DeprecationWarning)
    import _kavro_oqa as k  # noqa: PLC0415

    with tempfile.TemporaryDirectory(prefix="kavro-fork-bench-") as tmp:
        pki = certs.make_pki(Path(tmp))
        proc, info = start_gateway(pki.personal_id)
        cwd = Path.cwd()
        try:
            os.chdir(tmp)
            os.environ["SSL_CERT_FILE"] = info["ca_file"]
            data = os.urandom(4096)
            floor = measured(lambda: hashlib.sha256(data).digest(), args.forks)
            sdk = k.CoreSDK(url=f"wss://localhost:{info['port']}/LUMO/QRVDWS")
            p12 = pki.p12["openssl_default"]
            place = sdk_placer(sdk, sdk.login(pki.personal_id, "pw", str(p12.path), p12.password))
            with_sdk = measured(place, args.forks)
            sdk.shutdown()
        finally:
            os.chdir(cwd)
            proc.stdin.close()
            proc.wait(10)
    floor_p50 = percentile(floor, 0.5)
    print(f"load average {os.getloadavg()[0]:.2f}, {len(os.sched_getaffinity(0))} CPUs, {args.forks} forks each")
    for name, samples in (("floor (3 threads hashing, no CoreSDK)", floor),
                          ("CoreSDK, 3 threads placing signed orders", with_sdk)):
        p50, p99 = percentile(samples, 0.5), percentile(samples, 0.99)
        print(f"{name:42s} p50 {p50:8.1f} us  p99 {p99:8.1f} us  max {max(samples) / 1000:8.1f} us"
              f"  p50/floor {p50 / floor_p50:5.2f}")


if __name__ == "__main__":
    main()
