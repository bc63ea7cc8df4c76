#!/usr/bin/env python3
"""Stock order benchmark: Stock.place_order from Python (signed with a 2048-bit RSA certificate)
against a fast loopback gateway (bench/loopback_gateway, C++), next to the same exchange written in
plain Python and to the costs it is made of.

- sdk:      N orders with CoreSDK.stock.place_order, one at a time; p50 / p99 of each call;
- python:   the same exchange in plain Python with websocket-client and cryptography: write the
            parameter object, sign it, frame it, send it, wait for the reply, parse it; p50 / p99;
- unsigned: the same place_order after a DMA login (no certificate, nothing signed): the part of the
            call that is not the signature; once back to back, and once each after the caller has
            spun for as long as a signature takes (the spin not timed), which shows what the
            connection's threads cost to wake after they have idled that long;
- rsa:      one RSA-2048 PKCS#1 v1.5 SHA-1 signature: the library's own (bench/sign_bench
            BM_SignOrderRequest, the whole signing of an order's parameter object with the system's
            libcrypto, its check with the certificate's public key included) when that program is
            built, and cryptography's (the plain-Python client's, with the libcrypto that
            cryptography bundles); p50 / mean; and that check alone beside the RSA signature
            (BM_VerifyAgainstSign), with their ratio;
- floor:    the C++ round-trip floor (bench/method_call_bench BM_RawBeastFloor, a synchronous
            Boost.Beast client against the same kind of responder) and the library's own send-and-
            wait call (BM_LibraryCall), p50, when that program is built;
- threads:  orders per second from 1 thread and from 8 threads placing on one CoreSDK, and the ratio;
- allocs:   heap allocations per order, unsigned and signed, in total and per thread (the caller and
            the library's named threads), counted in a second process of this script that runs with
            bench/alloc_count.c's library preloaded (so the timed figures above are not counted);
            left out when that library is not built.
- cost:     what busy-waiting costs where it does not pay, with it on (the library's own choice) and
            off (KAVRO_BUSY_WAIT=off), in child processes of this script taken in turns: the unsigned
            place_order against a gateway that answers 1 ms late (CPU per call of all threads, wall
            p50), and order reports pushed at about 300/s and 2,000/s (the I/O thread's CPU per
            push). Each figure is given with its ratio on/off. Beside them the log writer's CPU per
            order for orders placed 10 a second (what its waking and lingering cost between bursts).

Beside each timed call the process's CPU time per call (the caller's thread and the connection's).
Ratios are taken against the floor of the same run: run it under `taskset -c 0-3` (or 0-1, 0) to
see how the figures move with the CPUs the process may use.

    cmake -S . -B build/default -DKAVRO_BUILD_BENCH=ON && cmake --build build/default
    python3 bench/order_bench.py [--orders N] [--threads T]
    (or KAVRO_BUILD=build/release python3 bench/order_bench.py, after a Release build there)

Goals: unsigned p50 <= 0.6 x floor (on 4 CPUs and on 2) and p99 <= 4 x p50; signed p50 <= the
library's rsa + 1.3 x floor p50 and <= 0.9 x the plain-Python p50, and signed CPU per order (all
threads) <= the plain-Python client's; <= 80 heap allocations per unsigned order; 8 threads >= 3 x the
rate of one; busy-waiting, where it does not pay, costs <= 1.1 x the CPU of nothing watching (wall
p50 <= 1.03 x with replies 1 ms late); the log writer's CPU per order at 10 orders/s <= 150 us. The
machine's load average is printed with the figures: other work on the machine moves them a good deal.
"""
from __future__ import annotations

import argparse
import base64
import ctypes
import json
import os
import re
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
# KAVRO_BUILD names another build directory (a Release build gives the figures to compare).
BUILD = Path(os.environ.get("KAVRO_BUILD", ROOT / "build" / "default")).resolve()
sys.path.insert(0, str(BUILD / "python"))
sys.path.insert(0, str(ROOT / "testing"))

import certs  # noqa: E402


def percentile(samples_ns: list[int], p: float) -> float:
    ordered = sorted(samples_ns)
    return ordered[int(p * (len(ordered) - 1))] / 1000.0


def start_gateway(personal_id: str, reply_delay_us: int = 0) -> tuple[subprocess.Popen, dict]:
    program = BUILD / "bench" / "loopback_gateway"
    if not program.exists():
        sys.exit(f"{program} not found: configure with -DKAVRO_BUILD_BENCH=ON and build it")
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    proc = subprocess.Popen([str(program), "--personal-id", personal_id, "--reply-delay-us", str(reply_delay_us)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    return proc, json.loads(proc.stdout.readline())


def allocation_figures(orders: int) -> dict | None:
    """Heap allocations per order from a second run of this script with the allocation counter
    preloaded: {"unsigned"|"signed": {"total": n, "<thread>": n, ...}}; None when the counter is not
    built."""
    library = BUILD / "bench" / "libkavro_alloc_count.so"
    if not library.exists():
        return None
    env = dict(os.environ, LD_PRELOAD=str(library))
    done = subprocess.run([sys.executable, __file__, "--count-allocations", "--orders", str(orders)],
                          env=env, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        sys.exit(f"allocation count failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def allocation_counts() -> dict[int, tuple[str, int, int]]:
    """The preloaded counter's figures: tid -> (thread name, allocations so far, bytes asked for)."""
    report = ctypes.CDLL(None).kavro_alloc_report
    report.restype, report.argtypes = ctypes.c_size_t, [ctypes.c_char_p, ctypes.c_size_t]
    out = ctypes.create_string_buffer(1 << 16)
    report(out, len(out))
    counts = {}
    for line in out.value.decode().splitlines():
        tid, count, size, name = line.split(" ", 3)
        counts[int(tid)] = (name, int(count), int(size))
    return counts


def count_allocations(url: str, pki: certs.Pki, orders: int) -> dict:
    """Allocations per order of each placer, by thread: the caller, the library's threads by name
    (every SDK object's threads of one name added up), anything else as "other"; and the bytes they
    asked for ("bytes")."""
    import _kavro_oqa as k  # noqa: PLC0415

    caller = threading.get_native_id()
    placers = {}
    signed_sdk = k.CoreSDK(url=url)
    p12 = pki.p12["openssl_default"]
    placers["signed"] = sdk_placer(signed_sdk, signed_sdk.login(pki.personal_id, "pw", str(p12.path), p12.password))
    (Path.cwd() / "dma_setting.json").write_text("{}")
    unsigned_sdk = k.CoreSDK(url=url)
    placers["unsigned"] = sdk_placer(unsigned_sdk, unsigned_sdk.dma_login(pki.personal_id, "pw"))
    figures = {}
    for name, place in placers.items():
        for _ in range(200):
            place()
        time.sleep(0.05)  # the log writer's batches of the warm-up are written
        before = allocation_counts()
        for _ in range(orders):
            place()
        time.sleep(0.05)
        after = allocation_counts()
        by_thread: dict[str, float] = {}
        size = 0
        for tid, (thread, count, asked) in after.items():
            _, count_before, asked_before = before.get(tid, (thread, 0, 0))
            size += asked - asked_before
            if count == count_before:
                continue
            role = "caller" if tid == caller else thread if thread.startswith("kavro-") else "other"
            by_thread[role] = by_thread.get(role, 0) + (count - count_before) / orders
        figures[name] = {"total": sum(by_thread.values()), "bytes": size / orders, **dict(sorted(by_thread.items()))}
    unsigned_sdk.shutdown()
    signed_sdk.shutdown()
    return figures


def cxx_figures() -> dict:
    """The C++ figures, when the benchmark programs are built: floor and library call p50 (us), the
    library's signature of an order (us, mean of its runs)."""
    out = {}
    program = BUILD / "bench" / "method_call_bench"
    if program.exists():
        text = subprocess.run([str(program), "--benchmark_filter=BM_RawBeastFloor/|BM_LibraryCall/"],
                              capture_output=True, text=True, timeout=300).stdout
        for name, key in (("BM_RawBeastFloor/", "floor"), ("BM_LibraryCall/", "library_call")):
            found = re.search(re.escape(name) + r".*?p50_us=([0-9.]+)", text)
            if found:
                out[key] = float(found.group(1))
    program = BUILD / "bench" / "sign_bench"
    if program.exists():
        text = subprocess.run([str(program), "--benchmark_filter=BM_SignOrderRequest/real_time/threads:1$"],
                              capture_output=True, text=True, timeout=300).stdout
        found = re.search(r"BM_SignOrderRequest/real_time/threads:1\s+([0-9.]+) ns", text)
        if found:
            out["sign"] = float(found.group(1)) / 1000.0
        # The check of each signature with the certificate's public key, against the RSA signature.
        text = subprocess.run([str(program), "--benchmark_filter=BM_VerifyAgainstSign$"],
                              capture_output=True, text=True, timeout=300).stdout
        found = re.search(r"BM_VerifyAgainstSign\s.*?sign_us=([0-9.]+)(k?).*?verify_us=([0-9.]+)", text)
        if found:
            out["rsa_sign"] = float(found.group(1)) * (1000.0 if found.group(2) else 1.0)
            out["verify"] = float(found.group(3))
    return out


def sdk_placer(sdk, login):
    """place() for the first account of a login, raising on a failed order."""
    import _kavro_oqa as k  # noqa: PLC0415

    if not login.is_success:
        sys.exit(f"login failed: {login.message}")
    account, stock = login.data[0], sdk.stock
    order = k.Order(k.BSAction.Buy, "2881", 2000, k.MarketType.Common, k.PriceType.Limit, k.TimeInForce.ROD,
                    k.OrderType.Stock, price="66", user_def="bench1")

    def place() -> None:
        result = stock.place_order(account, order)
        if not result.is_success:
            raise RuntimeError(result.message)
    return place


def plain_python_client(url: str, pki: certs.Pki):
    """place() and sign() of the plain-Python client, and its connection (to close)."""
    import websocket  # noqa: PLC0415
    from cryptography import x509  # noqa: PLC0415
    from cryptography.hazmat.primitives import hashes, serialization  # noqa: PLC0415
    from cryptography.hazmat.primitives.asymmetric import padding  # noqa: PLC0415

    key = serialization.load_pem_private_key(pki.user_key.read_bytes(), password=None)
    serial = str(x509.load_pem_x509_certificate(pki.user_cert.read_bytes()).serial_number)
    ws = websocket.create_connection(url, sslopt={"context": ssl.create_default_context()})
    ws.sock.setsockopt(6, 1, 1)  # TCP_NODELAY
    ws.recv()  # the login nonce
    decoder = json.JSONDecoder()
    request_id = 1000

    def place() -> dict:
        nonlocal request_id
        request_id += 1
        params = {"_json": 1, "_oxtp": "0", "clerk": "32800", "clor": "bench1", "comp": "6460", "domn": "1",
                  "lino": "0", "losh": "1", "sbdm": "0", "sett": "26", "symb": "2881", "txcn": "0", "txpr": "66",
                  "txpt": "0", "txsh": 2000, "txtr": "0"}
        keys = sorted(params, key=lambda name: name.encode())
        values = ",".join(v if isinstance(v, str) else json.dumps(v, separators=(",", ":"))
                          for v in (params[name] for name in keys))
        signature = base64.b64encode(key.sign(values.encode(), padding.PKCS1v15(), hashes.SHA1())).decode()
        params.update(_sigs=serial, _sigf=",".join(keys), _sign=signature)
        header = {"_intf": "ICPXBF", "_oprn": "SetXBFTXOrd", "_requestID": str(request_id)}
        ws.send(json.dumps(header, separators=(",", ":"))
                + json.dumps(dict(sorted(params.items())), separators=(",", ":"), ensure_ascii=False))
        text = ws.recv()
        reply_header, end = decoder.raw_decode(text)
        body, _ = decoder.raw_decode(text, end)
        if reply_header["_requestID"] != str(request_id) or body["TAStatus"]["code"] != 0:
            raise RuntimeError(text)
        return body["XBFTXORD"]

    def sign() -> None:
        key.sign(b"1,0,32800,bench1,6460,1,0,1,0,26,2881,0,66,0,2000,0", padding.PKCS1v15(), hashes.SHA1())

    return place, sign, ws


def spin(us: float) -> None:
    end = time.perf_counter_ns() + int(us * 1000)
    while time.perf_counter_ns() < end:
        pass


def interleaved(calls: dict, count: int, rounds: int = 4) -> dict:
    """count timed calls of each, in `rounds` turns taken one after the other, so that all of them
    see the same conditions of the machine; samples in ns. A call may be a pair (before, call)
    whose `before` runs untimed ahead of each call. Beside the samples, the process's CPU time
    per call in ns (all its threads: the caller's and the library's connection threads)."""
    calls = {name: c if isinstance(c, tuple) else (None, c) for name, c in calls.items()}
    for _, call in calls.values():
        for _ in range(200):
            call()
    samples = {name: [] for name in calls}
    cpu = {name: 0 for name in calls}
    for _ in range(rounds):
        for name, (before, call) in calls.items():
            for _ in range(count // rounds):
                if before is not None:
                    before()
                c0 = time.process_time_ns()
                t0 = time.perf_counter_ns()
                call()
                samples[name].append(time.perf_counter_ns() - t0)
                cpu[name] += time.process_time_ns() - c0
    return samples, {name: cpu[name] / max(len(samples[name]), 1) for name in calls}


def rates(place, orders: int, threads: int) -> tuple[float, float]:
    """Orders per second from one thread, then from `threads` threads at once."""
    started = time.perf_counter()
    for _ in range(orders):
        place()
    single = orders / (time.perf_counter() - started)
    per_thread = max(orders // threads, 1)
    barrier = threading.Barrier(threads + 1)

    def worker() -> None:
        barrier.wait()
        for _ in range(per_thread):
            place()

    pool = [threading.Thread(target=worker) for _ in range(threads)]
    for t in pool:
        t.start()
    barrier.wait()
    started = time.perf_counter()
    for t in pool:
        t.join()
    return single, per_thread * threads / (time.perf_counter() - started)


def run(url: str, pki: certs.Pki, orders: int, threads: int) -> tuple[dict, tuple[float, float]]:
    import _kavro_oqa as k  # noqa: PLC0415

    signed_sdk = k.CoreSDK(url=url)
    p12 = pki.p12["openssl_default"]
    signed = sdk_placer(signed_sdk, signed_sdk.login(pki.personal_id, "pw", str(p12.path), p12.password))
    (Path.cwd() / "dma_setting.json").write_text("{}")  # what a DMA login reads
    unsigned_sdk = k.CoreSDK(url=url)
    unsigned = sdk_placer(unsigned_sdk, unsigned_sdk.dma_login(pki.personal_id, "pw"))
    plain, sign, ws = plain_python_client(url, pki)
    sign_us = statistics.median(interleaved({"sign": sign}, 200, rounds=1)[0]["sign"]) / 1000.0
    samples, cpu = interleaved({"signed": signed, "unsigned": unsigned, "unsigned_idle": (lambda: spin(sign_us), unsigned),
                           "plain": plain, "sign": sign}, orders)
    ws.close()
    unsigned_sdk.shutdown()
    rate = rates(signed, orders, threads)
    signed_sdk.shutdown()
    return samples, cpu, rate


# ---- what busy-waiting costs -------------------------------------------------------------------

COST_REPLY_DELAY_US = 1000
COST_CALLS = 300
COST_STREAMS = ((300, 450), (2000, 2000))  # (pushes a second, pushes)
COST_ROUNDS = 5
COST_PACED = (10, 20)  # (orders a second, orders): the log writer's CPU between bursts


def thread_cpu_ns(name: str) -> int:
    """CPU time (ns) of this process's threads of one name so far."""
    total = 0
    for task in Path("/proc/self/task").iterdir():
        try:
            if (task / "comm").read_text().strip() == name:
                total += int((task / "schedstat").read_text().split()[0])
        except OSError:
            pass  # the thread ended meanwhile
    return total


def cost_child(delay_url: str, push_url: str, personal_id: str) -> dict:
    """One turn of the cost figures in this process, with busy-waiting as KAVRO_BUSY_WAIT says:
    {"cpu_per_call_ns", "samples_ns": [...], "push_io_ns": {rate: I/O thread CPU per push}}."""
    import _kavro_oqa as k  # noqa: PLC0415

    out = {}
    sdk = k.CoreSDK(url=delay_url)
    place = sdk_placer(sdk, sdk.dma_login(personal_id, "pw"))
    for _ in range(50):
        place()
    samples, cpu = [], 0
    for _ in range(COST_CALLS):
        c0, t0 = time.process_time_ns(), time.perf_counter_ns()
        place()
        samples.append(time.perf_counter_ns() - t0)
        cpu += time.process_time_ns() - c0
    out["cpu_per_call_ns"], out["samples_ns"] = cpu / COST_CALLS, samples
    sdk.shutdown()

    # Orders at a human pace: the log writer writes each order's burst and sleeps until the next.
    sdk = k.CoreSDK(url=push_url)
    place = sdk_placer(sdk, sdk.dma_login(personal_id, "pw"))
    place()
    time.sleep(0.1)
    rate, count = COST_PACED
    before = thread_cpu_ns("kavro-log")
    start = time.perf_counter()
    for n in range(count):
        time.sleep(max(0.0, start + n / rate - time.perf_counter()))
        place()
    time.sleep(1.0 / rate)
    out["log_per_paced_order_ns"] = (thread_cpu_ns("kavro-log") - before) / count
    sdk.shutdown()

    sdk = k.CoreSDK(url=push_url)
    login = sdk.dma_login(personal_id, "pw")
    seen, done = [0], threading.Event()
    expected = [0]

    def report(err, order) -> None:
        seen[0] += 1
        if seen[0] == expected[0]:
            done.set()

    sdk.set_on_order(report)
    sdk.set_on_order_changed(report)
    place_stream = {}
    for rate, count in COST_STREAMS:
        order = k.Order(k.BSAction.Buy, "2881", 2000, k.MarketType.Common, k.PriceType.Limit, k.TimeInForce.ROD,
                        k.OrderType.Stock, price="66", user_def=f"P{rate}N{count}")
        place_stream[rate] = (order, count)
    out["push_io_ns"] = {}
    for rate, (order, count) in place_stream.items():
        seen[0], expected[0] = 0, count
        done.clear()
        before = thread_cpu_ns("kavro-io")
        result = sdk.stock.place_order(login.data[0], order)
        if not result.is_success:
            raise RuntimeError(result.message)
        if not done.wait(60):
            sys.exit(f"only {seen[0]} of {count} pushes arrived")
        out["push_io_ns"][rate] = (thread_cpu_ns("kavro-io") - before) / count
    sdk.shutdown()
    return out


def cost_figures(delay_url: str, push_url: str, personal_id: str) -> dict:
    """The cost figures with busy-waiting on and off, COST_ROUNDS child processes of each in turns
    (the median of the turns, so that a turn that other work on the machine slowed counts little):
    {"on"|"off": {"cpu_per_call_us", "p50_us", "push_io_us": {rate: us}}}."""
    runs = {"on": [], "off": []}
    for _ in range(COST_ROUNDS):
        for mode in runs:
            env = {name: value for name, value in os.environ.items() if name != "KAVRO_BUSY_WAIT"}
            env["KAVRO_BUILD"] = str(BUILD)  # the child starts in another directory
            if mode == "off":
                env["KAVRO_BUSY_WAIT"] = "off"
            done = subprocess.run([sys.executable, __file__, "--cost-child", delay_url, push_url, personal_id],
                                  env=env, capture_output=True, text=True, timeout=600)
            if done.returncode != 0:
                sys.exit(f"cost run failed:\n{done.stderr}")
            runs[mode].append(json.loads(done.stdout.strip().splitlines()[-1]))
    figures = {}
    for mode, turns in runs.items():
        samples = [ns for turn in turns for ns in turn["samples_ns"]]
        figures[mode] = {
            "cpu_per_call_us": statistics.median(turn["cpu_per_call_ns"] for turn in turns) / 1000.0,
            "p50_us": percentile(samples, 0.5),
            "log_per_paced_order_us": statistics.median(turn["log_per_paced_order_ns"] for turn in turns) / 1000.0,
            "push_io_us": {rate: statistics.median(turn["push_io_ns"][str(rate)] for turn in turns) / 1000.0
                           for rate, _ in COST_STREAMS},
        }
    return figures


def print_cost(figures: dict) -> None:
    on, off = figures["on"], figures["off"]
    print(f"busy-waiting on and off (KAVRO_BUSY_WAIT=off), {COST_ROUNDS} turns of each:")
    cpu_ratio = on["cpu_per_call_us"] / off["cpu_per_call_us"]
    p50_ratio = on["p50_us"] / off["p50_us"]
    print(f"  reply {COST_REPLY_DELAY_US} us late: cpu per call {on['cpu_per_call_us']:7.1f} / "
          f"{off['cpu_per_call_us']:7.1f} us ({cpu_ratio:.2f} x)   p50 {on['p50_us']:7.1f} / {off['p50_us']:7.1f} us "
          f"({p50_ratio:.3f} x)")
    for rate, _ in COST_STREAMS:
        ratio = on["push_io_us"][rate] / off["push_io_us"][rate]
        print(f"  {rate:5}/s pushes: I/O thread cpu per push {on['push_io_us'][rate]:6.1f} / "
              f"{off['push_io_us'][rate]:6.1f} us ({ratio:.2f} x)")
    paced = statistics.median([on["log_per_paced_order_us"], off["log_per_paced_order_us"]])
    print(f"  {COST_PACED[0]} orders/s: log writer cpu per order {paced:6.1f} us (on and off alike)")
    print(f"goal reply {COST_REPLY_DELAY_US} us late: cpu <= 1.1 x and p50 <= 1.03 x off: "
          f"{'met' if cpu_ratio <= 1.1 and p50_ratio <= 1.03 else 'NOT met'}")
    pushes = all(on["push_io_us"][rate] <= 1.1 * off["push_io_us"][rate] for rate, _ in COST_STREAMS)
    print(f"goal pushes: I/O thread cpu per push <= 1.1 x off: {'met' if pushes else 'NOT met'}")
    print(f"goal log writer cpu per order at {COST_PACED[0]}/s <= 150 us: {'met' if paced <= 150 else 'NOT met'}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--orders", type=int, default=2000)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--count-allocations", action="store_true",
                        help="(internal) count allocations per order; run with the counter preloaded")
    parser.add_argument("--cost-child", nargs=3, metavar=("DELAY_URL", "PUSH_URL", "PERSONAL_ID"),
                        help="(internal) one turn of the cost figures")
    parser.add_argument("--no-cost", action="store_true", help="leave out the cost figures")
    args = parser.parse_args()
    if args.cost_child:
        print(json.dumps(cost_child(*args.cost_child)))
        return

    # The C++ figures before and after the Python part, so that the floor the ratios are taken
    # against saw the same machine as the calls.
    cxx_before = {} if args.count_allocations else cxx_figures()
    costs = None
    with tempfile.TemporaryDirectory(prefix="kavro-order-bench-") as tmp:
        pki = certs.make_pki(Path(tmp))
        proc, info = start_gateway(pki.personal_id)
        late, late_info = start_gateway(pki.personal_id, COST_REPLY_DELAY_US)
        cwd = Path.cwd()
        try:
            os.chdir(tmp)
            # Each gateway made its own CA: one file trusts both.
            trusted = Path(tmp) / "gateway_cas.pem"
            trusted.write_text(Path(info["ca_file"]).read_text() + Path(late_info["ca_file"]).read_text())
            os.environ["SSL_CERT_FILE"] = str(trusted)
            url = f"wss://localhost:{info['port']}/LUMO/QRVDWS"
            if args.count_allocations:
                print(json.dumps(count_allocations(url, pki, args.orders)))
                return
            samples, cpu, (rate1, rate_n) = run(url, pki, args.orders, args.threads)
            if not args.no_cost:
                costs = cost_figures(f"wss://localhost:{late_info['port']}/LUMO/QRVDWS", url, pki.personal_id)
        finally:
            os.chdir(cwd)
            for gateway in (proc, late):
                gateway.stdin.close()
                gateway.wait(5)
    cxx_after = cxx_figures()
    cxx = {key: (cxx_before[key] + cxx_after[key]) / 2 for key in cxx_before.keys() & cxx_after.keys()}
    allocs = allocation_figures(args.orders)

    def figure(key: str) -> str:
        return f"{cxx[key]:8.1f} us" if key in cxx else "     n/a (not built)"

    def line(name: str, label: str) -> str:
        return (f"{label:30} p50 {percentile(samples[name], 0.5):8.1f} us   "
                f"p99 {percentile(samples[name], 0.99):8.1f} us   cpu {cpu[name] / 1000.0:8.1f} us")

    signed_p50 = percentile(samples["signed"], 0.5)
    plain_p50 = percentile(samples["plain"], 0.5)
    unsigned_p50 = percentile(samples["unsigned"], 0.5)
    unsigned_p99 = percentile(samples["unsigned"], 0.99)
    print(f"load average {os.getloadavg()[0]:.1f} on {len(os.sched_getaffinity(0))} of {os.cpu_count()} CPUs; "
          f"{args.orders} calls of each")
    print(f"{'rsa signature, library (mean)':30}     {figure('sign')}")
    if "verify" in cxx:
        print(f"{'  its check (verify, mean)':30}     {figure('verify')}   "
              f"({cxx['verify'] / cxx['rsa_sign']:.3f} x the RSA signature's {cxx['rsa_sign']:.1f} us)")
    print(line("sign", "rsa signature, cryptography"))
    print(f"{'C++ round-trip floor':30} p50 {figure('floor')}" +
          (f"   (mean of {cxx_before['floor']:.1f} before the calls and {cxx_after['floor']:.1f} after)"
           if "floor" in cxx else ""))
    print(f"{'library send-and-wait call':30} p50 {figure('library_call')}")
    print(line("unsigned", "place_order, unsigned"))
    print(line("unsigned_idle", "  the same after a sign's idle"))
    print(line("signed", "place_order, signed"))
    print(line("plain", "plain Python client, signed"))
    print(f"orders/s: 1 thread {rate1:8.0f}   {args.threads} threads {rate_n:8.0f}   ratio {rate_n / rate1:.2f}")
    if allocs is None:
        print("heap allocations per order: n/a (build the kavro_alloc_count library)")
    else:
        for name in ("unsigned", "signed"):
            parts = "  ".join(f"{thread} {n:.1f}" for thread, n in allocs[name].items()
                              if thread not in ("total", "bytes"))
            print(f"heap allocations per {name + ' order':16} {allocs[name]['total']:6.1f}   ({parts}; "
                  f"{allocs[name]['bytes'] / 1024:.1f} KiB)")
    if "floor" in cxx:
        ratio = unsigned_p50 / cxx["floor"]
        print(f"goal unsigned p50 <= 0.6 x floor: {ratio:.2f} x floor, {'met' if ratio <= 0.6 else 'NOT met'}")
        print(f"  the same after a sign's idle: {percentile(samples['unsigned_idle'], 0.5) / cxx['floor']:.2f} x floor")
    print(f"goal unsigned p99 <= 4 x p50: p99/p50 {unsigned_p99 / unsigned_p50:.2f}, "
          f"{'met' if unsigned_p99 <= 4 * unsigned_p50 else 'NOT met'}")
    if allocs is not None:
        print(f"goal <= 80 heap allocations per unsigned order: "
              f"{'met' if allocs['unsigned']['total'] <= 80 else 'NOT met'}")
    if "floor" in cxx and "sign" in cxx:
        budget = cxx["sign"] + 1.3 * cxx["floor"]
        print(f"goal signed p50 <= library rsa + 1.3 x floor = {budget:.1f} us: "
              f"{(signed_p50 - cxx['sign']) / cxx['floor']:.2f} x floor beyond rsa, "
              f"{'met' if signed_p50 <= budget else 'NOT met'}")
    print(f"goal signed p50 <= 0.9 x the plain-Python client's: {signed_p50 / plain_p50:.2f} x, "
          f"{'met' if signed_p50 <= 0.9 * plain_p50 else 'NOT met'}")
    print(f"goal signed cpu per order <= the plain-Python client's: {cpu['signed'] / cpu['plain']:.2f} x, "
          f"{'met' if cpu['signed'] <= cpu['plain'] else 'NOT met'}")
    print(f"goal {args.threads} threads >= 3 x one: {'met' if rate_n >= 3 * rate1 else 'NOT met'}")
    if costs is not None:
        print_cost(costs)


if __name__ == "__main__":
    main()
