"""A short tour of the library against the local fake gateway.

Starts the fake gateway (testing/fake_gateway.py) with freshly made test certificates, creates a
CoreSDK on it, logs in with the generated PKCS#12 certificate, prints the accounts and the SDK
events that reach the event callback, places a signed stock order and prints its result and the
order report that the gateway pushes after it, and logs out. The module is the installed one; the
test helpers are taken from testing/ by path. --serve needs no module: it runs the gateway alone
(with the packages cryptography and websockets), for a program that runs in another environment.

    python3 demo/demo.py            the tour
    python3 demo/demo.py --serve    only the gateway, set up as for the tour, until Ctrl-C: it prints
                                    the environment of the README's example (export lines)
"""
import argparse
import json
import os
import shlex
import signal
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "testing"))

import certs  # noqa: E402
from gateway_client import FakeGateway  # noqa: E402

# The fake gateway's answer to the order (its seq_no is the request id) and the report it pushes
# right after: the order has reached the exchange.
ORDER_RECORD = {"_oxtp": 0, "domn": 1, "date": "2025/01/02", "lino": 0, "sess": 0, "txse": "${requestID}",
                "comp": 6460, "sett": "26", "comm": "x0001", "asty": 1, "mark": "TAI", "symb": "2881", "losh": 1,
                "txpt": 0, "txpr": 66, "txsh": 2000, "txcn": 0, "txst": 1, "ttst": 1, "txtr": 0, "txvs": 2000,
                "txex": 0, "clor": "demo1", "tttm": "09:00:00.000"}
ORDER_REPORT = dict(ORDER_RECORD, ttst=10, tttm="09:00:00.120")
# Its answers to a change of that order's price to 66.5 and to its cancellation.
PRICE_CHANGED_RECORD = dict(ORDER_RECORD, _oxtp=15, ttpt=0, txvp=66.5, tttm="09:00:01.000")
CANCELLED_RECORD = dict(ORDER_RECORD, _oxtp=30, ttst=30, txvs=0, tttm="09:00:02.000")
# A stock order tagged "lost" (its user_def) is taken, but the connection ends before its answer, as
# when the network fails at that moment; the stock order queries then list it, as the gateway carried
# it out (the one record of every such query).
LOST_TAG = "lost"
LOST_RECORD = dict(ORDER_REPORT, txse="00000000001", clor=LOST_TAG)
# Its answer to every futures/options order: one lot of TAIEX futures bought at 20000.
FUTOPT_RECORD = {"_oxtp": 0, "domn": 2, "date": "2025/01/02", "lino": 1, "sess": 0, "txse": "${requestID}",
                 "comp": 6460, "sett": "1234567", "comm": "C0001", "asty": 1, "mark": "TAIMEX", "symb": "FITX",
                 "exdt": 202501, "losh": 1, "txpt": 0, "txpr": 20000, "txsh": 1, "txcn": 0, "txtr": 2, "ttst": 1,
                 "txvs": 1, "txex": 0, "tttm": "09:00:00.000"}
# The futures product lists that a login loads (day and night session): the TAIEX futures, whose
# trading code TXF a futures symbol starts with.
FUTURES_LISTS = {"1": [{"txsy": "TXF", "symb": "FITX", "type": 1}], "31": [{"txsy": "TXN", "symb": "FITX", "type": 1}]}

ACCOUNTS = [
    {"comp": 6460, "ptid": "26", "domn": 1, "mode": 0, "chst_25": 0, "name": "王小明"},
    {"comp": 6460, "ptid": "1234567", "domn": 2, "mode": 0, "chst_25": 0, "name": "王小明"},
]


def script_gateway(gateway: FakeGateway, pki: certs.Pki) -> None:
    """Scripts the fake gateway for the tour and the README's examples: it knows the user's
    certificate, answers the login with two accounts and the futures product lists, a new stock
    order with ORDER_RECORD (and pushes ORDER_REPORT after it), a change of its price and its
    cancellation, every futures/options order with FUTOPT_RECORD, and the stock order queries with
    LOST_RECORD; it ends the connection on a stock order tagged LOST_TAG without answering it. The
    conditional orders are the fake gateway's own smart-order book (testing/smart_orders.py)."""
    gateway.reply("AthMFAAUTHN", status={},
                  body={"XPSAUTHN": {"ptid": pki.personal_id}, "XPPPARTYS": {"XPPPARTYS": ACCOUNTS}})
    gateway.login_cert(pki.personal_id, pki.user_cert)
    for lino, products in FUTURES_LISTS.items():
        gateway.reply("GetNFOMacomExt", match={"lino": lino}, status={}, body={"NFOMACOMS": {"NFOMACOMS": products}})

    def order_answer(record: dict, match: dict | None = None, **action) -> None:
        status = {"code": 0, "count": 1, "date": "20250102", "time": "090000000"}
        gateway.reply("SetXBFTXOrd", match=match, body_raw=json.dumps({"TAStatus": status, "XBFTXORD": record}),
                      **action)

    order_answer(ORDER_RECORD, push_after='{"_c":"C","_t":"ICP.XBF.XBFTXORD","U":"u"}' + json.dumps(ORDER_REPORT))
    order_answer(PRICE_CHANGED_RECORD, {"domn": "1", "_oxtp": "15"})
    order_answer(CANCELLED_RECORD, {"domn": "1", "_oxtp": "30"})
    order_answer(FUTOPT_RECORD, {"domn": "2"})
    gateway.reply("SetXBFTXOrd", match={"domn": "1", "clor": LOST_TAG}, withhold=True, then="clean")
    # The stock order queries (today's orders, with their changes, the history) all carry "_zero"; the
    # smart-order queries, which share their operation, do not.
    gateway.reply("GetXBFTXOrd", match={"domn": "1", "_zero": 0}, status={},
                  body={"XBFTXORDS": {"XBFTXORDS": [LOST_RECORD]}})


def start_gateway(directory: str) -> tuple[FakeGateway, certs.Pki]:
    """The fake gateway, scripted for the tour, with fresh test certificates made in `directory`."""
    pki = certs.make_pki(directory)
    gateway = FakeGateway.start(pki.dir)
    try:
        script_gateway(gateway, pki)
    except BaseException:
        gateway.stop()
        raise
    return gateway, pki


def example_environment(gateway: FakeGateway, pki: certs.Pki) -> dict[str, str]:
    """What the README's example reads: the gateway's URL, the user, the certificate, and the test CA
    that the gateway's TLS certificate is issued by (OpenSSL trusts it through SSL_CERT_FILE)."""
    p12 = pki.p12["openssl_default"]
    return {"KAVRO_URL": gateway.wss_url(), "SSL_CERT_FILE": gateway.ca_file, "KAVRO_PERSONAL_ID": pki.personal_id,
            "KAVRO_PASSWORD": "password", "KAVRO_CERT": str(p12.path), "KAVRO_CERT_PASS": p12.password}


def serve() -> None:
    with tempfile.TemporaryDirectory(prefix="kavro-demo-") as tmp:
        gateway, pki = start_gateway(tmp)
        try:
            for name, value in example_environment(gateway, pki).items():
                print(f"export {name}={shlex.quote(value)}")
            print("# the fake gateway runs until Ctrl-C", flush=True)
            try:
                signal.pause()
            except KeyboardInterrupt:
                pass
        finally:
            gateway.stop()


def main() -> None:
    import _kavro_oqa

    print("_kavro_oqa", _kavro_oqa.version())
    with tempfile.TemporaryDirectory(prefix="kavro-demo-") as tmp:
        gateway, pki = start_gateway(tmp)
        try:
            # The SDK trusts the fake gateway's test CA through OpenSSL's default verify paths.
            os.environ["SSL_CERT_FILE"] = gateway.ca_file
            tour(gateway, pki)
        finally:
            gateway.stop()


def tour(gateway: FakeGateway, pki: certs.Pki) -> None:
    import _kavro_oqa

    events = []
    seen = threading.Condition()

    # Runs on the SDK's callback thread; the main thread prints what arrived.
    def on_event(code: str, text: str) -> None:
        with seen:
            events.append((code, text))
            seen.notify_all()

    def wait_for(code: str) -> None:
        with seen:
            seen.wait_for(lambda: any(c == code for c, _ in events), timeout=5)
            for c, text in events:
                print(f"  event {c!r}: {text}")
            events.clear()

    print(f"\nCoreSDK(url={gateway.wss_url()!r})")
    sdk = _kavro_oqa.CoreSDK(url=gateway.wss_url())
    sdk.set_on_event(on_event)
    wait_for("100")

    p12 = pki.p12["openssl_default"]
    print(f"\nlogin({pki.personal_id!r}, <password>, {p12.path.name!r})")
    result = sdk.login(pki.personal_id, "password", str(p12.path), p12.password)
    print(result)
    wait_for("200")
    for account in result.data:
        print(f"  {account.account_type:6} {account.branch_no}-{account.account} {account.name}")

    reports = []

    # Pushed order reports arrive on the callback thread as well.
    def on_order(error, order) -> None:
        with seen:
            reports.append((error, order))
            seen.notify_all()

    sdk.set_on_order(on_order)
    stock_account = next(a for a in result.data if a.account_type == "stock")
    order = _kavro_oqa.Order(_kavro_oqa.BSAction.Buy, "2881", 2000, _kavro_oqa.MarketType.Common,
                             _kavro_oqa.PriceType.Limit, _kavro_oqa.TimeInForce.ROD, _kavro_oqa.OrderType.Stock,
                             price="66", user_def="demo1")
    print(f"\nstock.place_order({stock_account.branch_no}-{stock_account.account}, order)")
    print(order)
    placed = sdk.stock.place_order(stock_account, order)
    print(placed)
    frame = gateway.wait_frames(1, oprn="SetXBFTXOrd")[0]
    print(f"  signed with certificate serial {frame['params']['_sigs']}; the gateway's signature check: "
          f"{frame['verify_error'] or 'passed'}")
    with seen:
        seen.wait_for(lambda: reports, timeout=5)
    for error, report in reports:
        print(f"\non_order (error: {error}):")
        print(report)

    print("\nlogin with a wrong certificate password")
    print(sdk.login(pki.personal_id, "password", str(p12.path), "wrong"))

    print("\nlogout()")
    print(" ", sdk.logout())
    wait_for("302")

    sdk.shutdown()
    time.sleep(0.1)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--serve", action="store_true", help="run only the gateway, until Ctrl-C")
    if parser.parse_args().serve:
        serve()
    else:
        main()
