"""What the Python suites share when they drive the module: the login reply bodies, a bounded wait,
an on_event recorder, the turns another thread gets during a call, a CoreSDK that can carry test state, the order reply and order report the
fake gateway gives a command, the signature an order command must carry, dates ahead, the orders,
records and frame parts the order and smart-order suites build on, and the loader of the test-only
probe modules (which fails, never skips, when a probe cannot be found)."""
import base64
import datetime
import importlib
import importlib.util
import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from _kavro_oqa import (BSAction, Condition, ConditionMarketType, ConditionOrder, ConditionOrderType, ConditionPriceType,
                        CoreSDK, Direction, FutOptConditionOrderType, FutOptConditionPriceType, FutOptMarketType,
                        FutOptOrder, FutOptOrderType, FutOptPriceType, FutOptTrailOrder, MarketType, Operator, Order,
                        OrderType, PriceType, TimeInForce, TPSLOrder, TrailOrder, TradingType, TriggerContent)

ROOT = Path(__file__).resolve().parents[1]

# The start of a program that a test interrupts. Python leaves SIGINT ignored in a program started
# with it ignored (a shell's background job starts the tests so): the program takes Ctrl-C as one at
# a terminal does.
AT_A_TERMINAL = "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"

# The accounts of a login reply: a stock and a futures/options account, and a closed one.
STOCK = {"comp": 6460, "ptid": "26", "domn": 1, "mode": 0, "chst_25": 0, "name": "王小明", "chmm_21": "127.0.0.1"}
FUTOPT = {"comp": 6461, "ptid": "1234567", "domn": 2, "mode": 0, "chst_25": 0, "name": "王小明",
          "chmm_30": "127.0.0.1"}
CLOSED = {"comp": 6460, "ptid": "99", "domn": 1, "mode": 10000, "chst_25": 0, "name": "王小明"}

# Grants of an API key (the "XPSAZBIZS" rows of a login reply).
STOCK_TRADING = {"bzdm": 1, "bzsd": 1, "bzkd": 2, "bzsk": 0, "bzaz": 1}
MARKET_DATA = {"bzdm": 14, "bzsd": 1, "bzkd": 2, "bzsk": 1, "bzaz": 1}

# The heads of the two pushed reports; the record follows as JSON.
ORDER_PUSH = '{"_c":"C","_t":"ICP.XBF.XBFTXORD","U":"u"}'
FILL_PUSH = '{"_c":"C","_t":"ICP.XBF.XBFTXFIL","U":"u"}'


def login_body(pki, accounts=(STOCK, FUTOPT), grants=None):
    """The body of a successful login reply; `grants` limits what an API key may do."""
    body = {"XPSAUTHN": {"ptid": pki.personal_id, "lmor": "gw//127.0.0.1"}, "XPPPARTYS": {"XPPPARTYS": list(accounts)}}
    if grants is not None:
        body["XPSAZBIZS"] = {"XPSAZBIZS": list(grants)}
    return body


def wait_until(predicate, timeout=5.0, interval=0.005):
    """Polls `predicate` until it holds (True) or `timeout` seconds pass (False)."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(interval)
    return True


def ticks_during(call, delay, margin=0.2):
    """Runs call() while another thread notes the time of each of its turns; returns the turns
    that fell well inside the call (away from its first and last `margin` seconds). The call must
    take at least `delay` seconds."""
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        start = time.monotonic()
        call()
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join(5)
    assert end - start >= delay - 0.05
    return [t for t in ticks if start + margin < t < end - margin]


class Events:
    """An on_event callable that records (code, text) pairs."""

    def __init__(self):
        self.seen = []
        self.checked = 0  # codes before this position have been waited for

    def __call__(self, code, text):
        self.seen.append((code, text))

    def codes(self):
        return [code for code, _ in self.seen]

    def wait_for(self, *codes, timeout=5.0):
        """Waits until `codes` arrive, in this order, after those waited for before."""
        def found():
            position = self.checked
            recent = self.codes()
            for code in codes:
                try:
                    position = recent.index(code, position) + 1
                except ValueError:
                    return None
            return position

        assert wait_until(lambda: found() is not None, timeout), (codes, self.codes())
        self.checked = found()


class RecordingSDK(CoreSDK):
    """A Python subclass, so that the tests can keep their recorders and accounts on the object."""


def recording_sdk(gateway):
    """A RecordingSDK on the gateway whose on_event records into its `events`."""
    core = RecordingSDK(url=gateway.wss_url())
    core.events = Events()
    core.set_on_event(core.events)
    return core


def apikey_login_granted(gateway, pki, cert, *grants):
    """A RecordingSDK after an API-key certificate login whose key is granted only `grants`, and the
    first account of the login; `accounts` of the RecordingSDK holds them all."""
    core = RecordingSDK(url=gateway.wss_url())
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki, grants=grants))
    core.accounts = core.apikey_login(pki.personal_id, "key", str(cert.path), cert.password).data
    return core, core.accounts[0]


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def order_reply(gateway, record, date, count=None, push_after=None, delay_ms=None):
    """Scripts the answer to the next `count` order commands (None: all): `record` (its "txse"
    "${requestID}" becomes the command's request id) under a status of `date`, `delay_ms` after the
    command, and `push_after`, a report pushed right after the reply."""
    body = compact({"TAStatus": {"date": date, "time": "090000000", "code": 0, "count": 1}, "XBFTXORD": record})
    action = {"body_raw": body}
    if push_after is not None:
        action["push_after"] = push_after
    if delay_ms is not None:
        action["delay_ms"] = delay_ms
    gateway.reply("SetXBFTXOrd", count=count, **action)


def order_push(record):
    """The text of an order report that brings `record`."""
    return ORDER_PUSH + json.dumps(record, ensure_ascii=False)


def order_frames(gateway, count):
    return gateway.wait_frames(count, oprn="SetXBFTXOrd")


def signed_params(params, key_path, serial):
    """The parameter object with the signature fields the certificate's key gives it."""
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import padding

    keys = sorted(params, key=lambda k: k.encode())
    values = ",".join(v if isinstance(v, str) else json.dumps(v, separators=(",", ":")) for v in
                      (params[k] for k in keys))
    key = serialization.load_pem_private_key(key_path.read_bytes(), password=None)
    sign = base64.b64encode(key.sign(values.encode(), padding.PKCS1v15(), hashes.SHA1())).decode()
    out = dict(params, _sigs=str(serial), _sigf=",".join(keys), _sign=sign)
    return json.dumps({k: out[k] for k in sorted(out, key=lambda k: k.encode())}, separators=(",", ":"),
                      ensure_ascii=False)


def days_ahead(n, fmt="%Y/%m/%d"):
    """The UTC date `n` days from today, as the condition orders take their dates."""
    return (datetime.datetime.now(datetime.timezone.utc).date() + datetime.timedelta(days=n)).strftime(fmt)


# The texts of a failed call that changes state (an order, a reservation, a transfer) whose connection ended
# after its request went out, and of an order that can no longer change.
OUTCOME_UNKNOWN = ("Unable to make method calls because underlying connection is closed; the request was sent and "
                   "its outcome is unknown: check the order results before sending it again")
CAN_NOT_MODIFY = "此單無法進行刪改，請使用委託查詢此單狀態"

# The heads of an order command and of a smart-order command, for a request id.
ORDER_HEADER = '{"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"%s"}'
SMART_HEADER = '{"_intf":"LTWVESQAL","_oprn":"AtxXBFTXORD","_requestID":"%s"}'

# What every stock and every futures/options command carries after a certificate login, besides its body.
STOCK_COMMON = {"_json": 1, "clerk": "32800", "comp": "6460", "domn": "1", "sbdm": "0", "sett": "26"}
FUTOPT_COMMON = {"_json": 1, "clerk": "32800", "comp": "6461", "domn": "2", "sbdm": "0", "sett": "1234567"}


def stock_buy(symbol="2881", quantity=2000, market_type=MarketType.Common, price_type=PriceType.Limit, price="66",
              **kwargs):
    return Order(BSAction.Buy, symbol, quantity, market_type, price_type, TimeInForce.ROD, OrderType.Stock,
                 price=price, **kwargs)


def stock_record(**fields):
    """A stock order record as the gateway sends it (a working buy order of 2000 shares at 66); its
    seq_no is the request id of the command it answers. A field given None is left out."""
    out = {"_oxtp": 0, "domn": 1, "date": "20250102", "lino": 0, "sess": 0, "txse": "${requestID}",
           "comp": 6460, "sett": "26", "comm": "x0001", "asty": 1, "mark": "TAI", "symb": "2881", "losh": 1,
           "txpt": 0, "txpr": 66, "txsh": 2000, "txcn": 0, "ttst": 1, "txtr": 0, "txvs": 2000, "txex": 0,
           "tttm": "09:00:00.000"}
    out.update(fields)
    return {k: v for k, v in out.items() if v is not None}


def stock_order_reply(gateway, count=None, push_after=None, delay_ms=None, **fields):
    order_reply(gateway, stock_record(**fields), "20250102", count, push_after, delay_ms)


def futopt_order(symbol="ABC", market_type=FutOptMarketType.UnDefined, price_type=FutOptPriceType.Limit,
                 price="20000", **kwargs):
    return FutOptOrder(market_type, price_type, TimeInForce.ROD, FutOptOrderType.Auto, BSAction.Buy, symbol,
                       lot=kwargs.pop("lot", 1), price=price, **kwargs)


def futopt_record(**fields):
    """A futures/options order record as the gateway sends it (a working buy of one lot at 20000); its
    seq_no is the request id of the command it answers. A field given None is left out."""
    out = {"_oxtp": 0, "domn": 2, "date": "2025/03/10", "lino": 1, "sess": 0, "txse": "${requestID}",
           "comp": 6461, "sett": "1234567", "comm": "C0001", "asty": 1, "mark": "TAIMEX", "symb": "FITX",
           "exdt": 202503, "losh": 1, "txpt": 0, "txpr": 20000, "txsh": 1, "txcn": 0, "txtr": 2, "ttst": 1,
           "txvs": 1, "txex": 0, "tttm": "09:00:00.000"}
    out.update(fields)
    return {k: v for k, v in out.items() if v is not None}


def futopt_order_reply(gateway, count=None, push_after=None, **fields):
    order_reply(gateway, futopt_record(**fields), "20250310", count, push_after)


def condition(symbol="2330", value="580", trigger=TriggerContent.MatchedPrice, op=Operator.GreaterThanOrEqual):
    return Condition(TradingType.Reference, symbol, trigger, value, op)


def condition_order(price="580", quantity=2000):
    """A stock ConditionOrder: a limit buy of 2330."""
    return ConditionOrder(BSAction.Buy, "2330", ConditionMarketType.Common, ConditionPriceType.Limit, TimeInForce.ROD,
                          ConditionOrderType.Stock, quantity, price=price)


def take_profit(price="600", trigger=None, cls=TPSLOrder, price_type=ConditionPriceType.Limit,
                order_type=ConditionOrderType.Stock):
    return cls("600", TimeInForce.ROD, price_type, order_type, price=price, trigger=trigger)


def stock_trail(price="580.5", quantity=2000, price_type=ConditionPriceType.Limit, percentage=5, diff=1):
    return TrailOrder("2330", price, Direction.Up, percentage, BSAction.Buy, quantity, price_type, diff,
                      TimeInForce.ROD, ConditionOrderType.Stock)


def futopt_trail(price="10.555", price_type=FutOptConditionPriceType.BidPrice, lot=2, tick_num=3, diff=0):
    # An option symbol is sent as written, whatever today's date.
    return FutOptTrailOrder("TXO20000F6", price, Direction.Down, tick_num, BSAction.Sell, lot, price_type, diff,
                            TimeInForce.IOC, FutOptConditionOrderType.Close)


def smart_frames(gateway, count):
    return gateway.wait_frames(count, oprn="AtxXBFTXORD")


def smart_content(pki, **fields):
    """The order content of a smart-order request for condition_order() on the stock account."""
    out = {"ID": pki.personal_id, "IPAddress": "127.0.0.1", "InputMark": "0", "acno": "26", "amount": 0,
           "buySell": "B", "convertKind": "0", "convertValue": 0, "dayTradeID": "", "diff": 0, "leadingCode": "01",
           "marketType": "T", "notify": "O", "offsetType": " ", "orderCond": " ", "orderKind": "0", "price": 58000,
           "priceMark": "0", "stockNos": 2, "stockNosLimit": 0, "telNo": 0, "ticketID": "2330", "unit": "6460"}
    out.update(fields)
    return out


def sorted_text(value):
    """`value` as compact JSON with its keys sorted: how a smart-order request is nested in its frame."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False, sort_keys=True)


def load_probe(name):
    """The test-only probe module `name`: importable from the path, or the one the default build made.
    A probe that cannot be loaded fails the tests that need it (a build without it cannot pass)."""
    try:
        return importlib.import_module(name)
    except ImportError as error:
        reason = error
    for path in sorted((ROOT / "build" / "default" / "python").glob(f"{name}*.so")):
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module
    pytest.fail(f"the probe module {name} is built with the C++ tests (build/default) and was not found: {reason}",
                pytrace=False)


def run_program(cwd, source, *args, timeout=60, env=None):
    """Runs `source` with `args` in a child process in `cwd` (which gets the DMA settings), with the
    variables `env` added to the environment; the JSON values it printed, one a line. It must end
    with status 0 and write nothing on stderr."""
    (cwd / "dma_setting.json").write_text("{}")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), **(env or {}))
    # A fork of a threaded program is what is under test: the interpreter's warning about it is not.
    done = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", source, *map(str, args)],
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stderr == "", done.stderr[-3000:]
    return [json.loads(line) for line in done.stdout.splitlines()]
