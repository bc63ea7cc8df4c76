#!/usr/bin/env python3
"""How long an order waits behind a slow query: a query holds its CoreSDK's lock for its whole wait,
so an order on the same CoreSDK waits for the query's answer, and an order on a second CoreSDK (logged
in the same way) does not.

The fake gateway answers the query (`get_order_results`) --delay seconds late and every order at once,
pushing its report after it. For each of the two set-ups, ROUNDS times: the query starts on one
thread, and --lead seconds later the main thread places an order and times it; then whether the
order's report reached the callable of the CoreSDK that placed it.

    python3 bench/query_holds_order.py [--delay S] [--lead S] [--rounds N]

The module is the one `import _kavro_oqa` finds (installed, or PYTHONPATH=build/default/python after
a build); the fake gateway is testing/fake_gateway.py (it needs the packages cryptography and
websockets). The logs go to a temporary directory.
"""
from __future__ import annotations

import argparse
import statistics
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "testing"))

import _kavro_oqa as kavro  # noqa: E402
from bench_gateway import cert_login, stock_gateway  # noqa: E402
from sdk_helpers import stock_buy  # noqa: E402



def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--delay", type=float, default=1.3, help="seconds the gateway holds the query's answer")
    parser.add_argument("--lead", type=float, default=0.1, help="seconds between the query's start and the order")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    with stock_gateway("kavro-query-order-") as (pki, gateway):
        gateway.reply("GetXBFTXOrd", status={}, body={"XBFTXORDS": {"XBFTXORDS": []}},
                      delay_ms=round(args.delay * 1000))
        reports: dict[str, list] = {"first": [], "second": []}
        sdks = {}
        for name in reports:
            sdk = kavro.CoreSDK(url=gateway.wss_url())
            sdk.set_on_order(lambda error, report, name=name: reports[name].append(report.order_no))
            account = cert_login(sdk, pki)
            sdks[name] = sdk
        order = stock_buy()
        print(f"_kavro_oqa {kavro.version()}: the query answered {args.delay} s late, the order placed "
              f"{args.lead} s after it started")
        for querying in ("first", "second"):
            took = []
            for _ in range(args.rounds):
                before = len(reports["first"])
                query = threading.Thread(target=sdks[querying].stock.get_order_results, args=(account,))
                query.start()
                time.sleep(args.lead)
                start = time.perf_counter()
                placed = sdks["first"].stock.place_order(account, order)
                took.append(time.perf_counter() - start)
                query.join()
                if not placed.is_success:
                    sys.exit(f"the order failed: {placed.message}")
                deadline = time.monotonic() + 5
                while len(reports["first"]) == before and time.monotonic() < deadline:
                    time.sleep(0.01)
            where = "the same CoreSDK" if querying == "first" else "a second CoreSDK"
            print(f"query on {where}: the order took {statistics.median(took) * 1000:,.0f} ms (median of "
                  f"{args.rounds}, {min(took) * 1000:,.0f} to {max(took) * 1000:,.0f})")
        print(f"reports reached the placing CoreSDK's callable: {len(reports['first'])} of {2 * args.rounds}, "
              f"the other's: {len(reports['second'])}")
        for sdk in sdks.values():
            sdk.logout()
            sdk.shutdown()


if __name__ == "__main__":
    main()
