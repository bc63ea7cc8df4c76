#!/usr/bin/env python3
"""How much the log files grow per order, per push and per kilobyte of a query's reply, against the
fake gateway: the sizes of log/client.log.*, notify.log.* and program.log.* before and after each
step, once the log writer has written them.

- orders: ORDERS stock orders, each answered with an order record and followed by its pushed report;
- query replies: `get_order_results` answered with a list of REPLY_RECORDS order records (the golden
  record of testing/messages/stock/order_results.json with order numbers of their own), ROUNDS times,
  for each size of --records; the growth is given per KB (1,000 bytes) of the reply as the gateway
  sends it.

    python3 bench/log_growth.py [--orders N] [--records N ...] [--rounds N]

The module is the one `import _kavro_oqa` finds (installed, or PYTHONPATH=build/default/python after
a build); the fake gateway is testing/fake_gateway.py (it needs the packages cryptography and
websockets). The logs go to a temporary directory.
"""
from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "testing"))

import _kavro_oqa as kavro  # noqa: E402
from bench_gateway import cert_login, stock_gateway  # noqa: E402
from golden import golden_reply  # noqa: E402
from sdk_helpers import stock_buy  # noqa: E402

KINDS = ("client", "notify", "program")


def sizes() -> dict[str, int]:
    return {kind: sum(p.stat().st_size for p in Path("log").glob(f"{kind}.log.*")) for kind in KINDS}


def settled_sizes() -> dict[str, int]:
    """The sizes once the writer has written what was logged (they hold still for 0.3 s)."""
    last = sizes()
    while True:
        time.sleep(0.3)
        now = sizes()
        if now == last:
            return now
        last = now


def grown(before: dict[str, int], after: dict[str, int]) -> dict[str, int]:
    return {kind: after[kind] - before[kind] for kind in KINDS}


def order_results_reply(records: int) -> str:
    first = golden_reply("stock/order_results")["XBFTXORDS"]["XBFTXORDS"][0]
    rows = [dict(first, comm=f"x{i:04d}", txse=f"{i:011d}") for i in range(records)]
    status = {"date": "20250312", "time": "090000000", "code": 0, "count": records}
    return json.dumps({"TAStatus": status, "XBFTXORDS": {"XBFTXORDS": rows}}, separators=(",", ":"))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orders", type=int, default=200, help="orders placed")
    parser.add_argument("--records", type=int, nargs="+", default=[100, 1000], help="records per query reply")
    parser.add_argument("--rounds", type=int, default=5, help="queries per reply size")
    args = parser.parse_args()

    with stock_gateway("kavro-log-growth-") as (pki, gateway):
        sdk = kavro.CoreSDK(url=gateway.wss_url())
        account = cert_login(sdk, pki)
        print(f"_kavro_oqa {kavro.version()}: log growth against the fake gateway")

        order = stock_buy()
        before = settled_sizes()
        for _ in range(args.orders):
            if not sdk.stock.place_order(account, order).is_success:
                sys.exit("an order failed")
        gateway.wait_frames(args.orders, oprn="SetXBFTXOrd")
        per_order = grown(before, settled_sizes())
        print(f"per order and its report ({args.orders} orders): "
              + ", ".join(f"{kind}.log {per_order[kind] / args.orders:,.0f} B" for kind in KINDS))

        for records in args.records:
            body = order_results_reply(records)
            # The whole message as the gateway sends it: its header and this body.
            reply_bytes = len(body.encode()) + len(json.dumps(
                {"_oprn": "GetXBFTXOrd", "_requestID": "0" * 11, "Z": 0, "_code": 0, "_mesg": "",
                 "_time": "2025-01-02 09:00:00.000"}, separators=(",", ":")))
            gateway.reply("GetXBFTXOrd", count=args.rounds, body_raw=body)
            before = settled_sizes()
            for _ in range(args.rounds):
                result = sdk.stock.get_order_results(account)
                if not result.is_success or len(result.data) != records:
                    sys.exit(f"the query failed: {result.message}")
            growth = grown(before, settled_sizes())
            per_query = {kind: growth[kind] / args.rounds for kind in KINDS}
            print(f"per query reply of {records} records ({reply_bytes / 1000:,.1f} KB): "
                  + ", ".join(f"{kind}.log {per_query[kind]:,.0f} B ({per_query[kind] / (reply_bytes / 1000):,.0f} "
                              f"B per KB)" for kind in ("client", "program")))
        sdk.logout()
        sdk.shutdown()


if __name__ == "__main__":
    main()
