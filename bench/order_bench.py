#!/usr/bin/env python3
"""Stock order benchmark: Stock.place_order from Python (signed with a 2048-bit RSA certificate)
against a fast loopback gateway (bench/loopback_gateway, C++), next to the same exchange written in
plain Python and to the costs it is made of.

- sdk:      N orders with CoreSDK.stock.place_order, one at a time; p50 / p99 of each call;
- python:   the same exchange in plain Python with websocket-client and cryptography: write the
            parameter object, sign it, frame it, send it, wait for the reply, parse it; p50 / p99;
- rsa:      one RSA-2048 PKCS#1 v1.5 SHA-1 signature with cryptography (the library signs with the
            same OpenSSL); p50;
- floor:    the C++ round-trip floor (bench/method_call_bench BM_RawBeastFloor, a synchronous
            Boost.Beast client against the same kind of responder), p50, when that program is built;
- threads:  orders per second from 1 thread and from 8 threads placing on one CoreSDK, and the ratio.

    cmake -S . -B build/default -DKAVRO_BUILD_BENCH=ON && cmake --build build/default
    python3 bench/order_bench.py [--orders N] [--threads T]

Goals: sdk p50 <= rsa p50 + 1.3 x floor p50, and below the plain-Python p50; 8 threads >= 3 x the
rate of one.
"""
from __future__ import annotations

import argparse
import base64
import json
import os
import re
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "default"
sys.path.insert(0, str(BUILD / "python"))
sys.path.insert(0, str(ROOT / "testing"))

import certs  # noqa: E402


def percentile(samples_ns: list[int], p: float) -> float:
    ordered = sorted(samples_ns)
    return ordered[int(p * (len(ordered) - 1))] / 1000.0


def start_gateway(personal_id: str) -> tuple[subprocess.Popen, dict]:
    program = BUILD / "bench" / "loopback_gateway"
    if not program.exists():
        sys.exit(f"{program} not found: configure with -DKAVRO_BUILD_BENCH=ON and build it")
    proc = subprocess.Popen([str(program), "--personal-id", personal_id], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    return proc, json.loads(proc.stdout.readline())


def cxx_floor_p50() -> float | None:
    program = BUILD / "bench" / "method_call_bench"
    if not program.exists():
        return None
    out = subprocess.run([str(program), "--benchmark_filter=BM_RawBeastFloor"], capture_output=True, text=True,
                         timeout=300).stdout
    found = re.search(r"p50_us=([0-9.]+)", out)
    return float(found.group(1)) if found else None


def bench_sdk(url: str, pki: certs.Pki, orders: int, threads: int) -> dict:
    import _kavro_oqa as k  # noqa: PLC0415

    sdk = k.CoreSDK(url=url)
    p12 = pki.p12["openssl_default"]
    login = sdk.login(pki.personal_id, "pw", str(p12.path), p12.password)
    if not login.is_success:
        sys.exit(f"login failed: {login.message}")
    account = login.data[0]
    stock = sdk.stock
    order = k.Order(k.BSAction.Buy, "2881", 2000, k.MarketType.Common, k.PriceType.Limit, k.TimeInForce.ROD,
                    k.OrderType.Stock, price="66", user_def="bench1")

    def place() -> None:
        result = stock.place_order(account, order)
        if not result.is_success:
            raise RuntimeError(result.message)

    for _ in range(200):
        place()
    samples = []
    started = time.perf_counter()
    for _ in range(orders):
        t0 = time.perf_counter_ns()
        place()
        samples.append(time.perf_counter_ns() - t0)
    single_rate = orders / (time.perf_counter() - started)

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
    multi_rate = per_thread * threads / (time.perf_counter() - started)
    sdk.logout()
    sdk.shutdown()
    return {"p50": percentile(samples, 0.5), "p99": percentile(samples, 0.99), "rate1": single_rate,
            "rateN": multi_rate}


def bench_plain_python(url: str, pki: certs.Pki, orders: int) -> tuple[dict, float]:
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

    for _ in range(200):
        place()
    samples = []
    for _ in range(orders):
        t0 = time.perf_counter_ns()
        place()
        samples.append(time.perf_counter_ns() - t0)
    ws.close()

    message = b"1,0,32800,bench1,6460,1,0,1,0,26,2881,0,66,0,2000,0"
    signs = []
    for _ in range(orders):
        t0 = time.perf_counter_ns()
        key.sign(message, padding.PKCS1v15(), hashes.SHA1())
        signs.append(time.perf_counter_ns() - t0)
    return {"p50": percentile(samples, 0.5), "p99": percentile(samples, 0.99)}, percentile(signs, 0.5)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--orders", type=int, default=2000)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kavro-order-bench-") as tmp:
        pki = certs.make_pki(Path(tmp))
        proc, info = start_gateway(pki.personal_id)
        try:
            os.environ["SSL_CERT_FILE"] = info["ca_file"]
            url = f"wss://localhost:{info['port']}/LUMO/QRVDWS"
            sdk = bench_sdk(url, pki, args.orders, args.threads)
            plain, rsa_p50 = bench_plain_python(url, pki, args.orders)
        finally:
            proc.stdin.close()
            proc.wait(5)
    floor = cxx_floor_p50()

    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    print(f"rsa signature (cryptography)      p50 {rsa_p50:8.1f} us")
    print("C++ round-trip floor              p50 " + (f"{floor:8.1f} us" if floor else "     n/a (not built)"))
    print(f"place_order from Python ({args.orders})  p50 {sdk['p50']:8.1f} us   p99 {sdk['p99']:8.1f} us")
    print(f"plain Python client ({args.orders})      p50 {plain['p50']:8.1f} us   p99 {plain['p99']:8.1f} us")
    print(f"orders/s: 1 thread {sdk['rate1']:8.0f}   {args.threads} threads {sdk['rateN']:8.0f}   "
          f"ratio {sdk['rateN'] / sdk['rate1']:.2f}")
    if floor:
        budget = rsa_p50 + 1.3 * floor
        print(f"goal p50 <= rsa + 1.3 x floor = {budget:.1f} us: {'met' if sdk['p50'] <= budget else 'NOT met'}")
    print(f"goal p50 below the plain-Python client: {'met' if sdk['p50'] < plain['p50'] else 'NOT met'}")
    print(f"goal {args.threads} threads >= 3 x one: {'met' if sdk['rateN'] >= 3 * sdk['rate1'] else 'NOT met'}")


if __name__ == "__main__":
    main()
