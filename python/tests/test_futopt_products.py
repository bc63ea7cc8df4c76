"""Futures/options products from Python, through the fake gateway: the product lists asked after a
login and the orders that go out with the mapped symbols and strikes (signed, byte for byte),
Futopt.convert_symbol, and Futopt.query_estimate_margin with its request and its result."""
import datetime
import json
import re

import pytest

from _kavro_oqa import CallPut, FutOptMarketType, FutOptPriceType
from golden import golden_reply
from sdk_helpers import FUTOPT_COMMON, ORDER_HEADER, futopt_order, futopt_order_reply, order_frames, signed_params

LIST_HEADER = '{"_intf":"TAOBOConMgmt","_oprn":"GetNFOMacomExt","_requestID":"%s"}'
MARGIN_HEADER = '{"_intf":"ICPXBF","_oprn":"WktXBFTXAcc","_requestID":"%s"}'
# What the margin query carries after a certificate login, besides its own keys.
MARGIN_COMMON = {"_json": 1, "clerk": "32800", "comp": "6461", "domn": "2", "sbdm": "0", "sett": "1234567"}


def local_digit():
    """The year digit of an order symbol: this year's, by the machine's local date."""
    return str(datetime.date.today().year % 10)


def exchange_year():
    """This year at UTC+8, which convert_symbol judges the expiry by."""
    return (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=8)).year


def script_lists(gateway, lists=None):
    """Standing answers to the four product lists, told apart by their lino."""
    for lino, body in (lists or golden_reply("futopt/product_lists")).items():
        gateway.reply("GetNFOMacomExt", match={"lino": lino}, status={}, body=body)


@pytest.fixture
def loaded(trader, gateway, pki, cert):
    """The trader logged in again, this time with the gateway answering the product lists (its first
    login's lists got no records, which left the maps empty and the login successful)."""
    script_lists(gateway)
    since = len(gateway.frames())
    result = trader.login(pki.personal_id, "pw", str(cert.path), cert.password)
    assert result.is_success, result.message
    trader.list_frames = gateway.frames(oprn="GetNFOMacomExt", since=since)
    return trader


def test_login_asks_the_four_lists_and_orders_go_out_mapped(loaded, gateway, pki):
    frames = loaded.list_frames
    assert [f["data"] for f in frames] == [
        (LIST_HEADER % f["request_id"] + '{"_json":1,"lino":"%s","mark":"TAIMEX"}' % lino).encode()
        for f, lino in zip(frames, ["2", "32", "1", "31"])]

    digit, year = local_digit(), datetime.date.today().year
    futopt_order_reply(gateway)
    future = loaded.futopt.place_order(loaded.futopt_account, futopt_order(f"TXFC{digit}", FutOptMarketType.Future))
    option = loaded.futopt.place_order(loaded.futopt_account,
                                       futopt_order(f"TGO00650O{digit}", FutOptMarketType.OptionNight, price="12"))
    assert future.is_success and option.is_success, (future.message, option.message)
    body = dict(FUTOPT_COMMON, _oxtp="0", exdt=f"{year}03", losh="1", mark="TAIMEX", txcn="0", txpr="20000", txpt="0",
                txsh=1, txtr="6")
    bodies = [dict(body, lino="1", symb="FITX"),  # the product symbol of trading code TXF
              dict(body, lino="32", symb="TGO", capu="2", stpr="6.5", txpr="12")]  # 650 / 1000 * 10
    for frame, expected in zip(order_frames(gateway, 2), bodies):
        assert frame["data"] == (ORDER_HEADER % frame["request_id"] + signed_params(expected, pki.user_key,
                                                                              pki.user_serial)).encode()
        assert frame["verify_error"] is None


def test_option_strikes_go_out_as_exact_decimals(loaded, gateway):
    # TGO's strikes are codes over a multiplier of 1000: code 1 is 0.01, code 436 is 4.36.
    digit = local_digit()
    futopt_order_reply(gateway, count=2)
    for code in ("00001", "00436"):
        placed = loaded.futopt.place_order(loaded.futopt_account,
                                           futopt_order(f"TGO{code}O{digit}", FutOptMarketType.OptionNight,
                                                        price="12"))
        assert placed.is_success, placed.message
    gateway.reply("WktXBFTXAcc", count=1, status={}, body=golden_reply("futopt/estimate_margin"))
    margin = loaded.futopt.query_estimate_margin(loaded.futopt_account,
                                                 futopt_order(f"TGO00001O{digit}", FutOptMarketType.OptionNight))
    assert margin.is_success, margin.message
    sent = [f["params"]["stpr"] for f in order_frames(gateway, 2)] + [
        f["params"]["stpr"] for f in gateway.frames(oprn="WktXBFTXAcc")]
    assert sent == ["0.01", "4.36", "0.01"]


def test_products_the_lists_lack_are_refused(loaded, gateway):
    digit = local_digit()
    for symbol, market in [(f"ZZFC{digit}", FutOptMarketType.Future),
                           (f"CAO01000C{digit}", FutOptMarketType.Option)]:  # no multiplier entry
        result = loaded.futopt.place_order(loaded.futopt_account, futopt_order(symbol, market))
        assert (result.is_success, result.message) == (False, "Symbol Name error")
    assert gateway.frames(oprn="SetXBFTXOrd") == []


@pytest.mark.parametrize("args, expected", [
    (("FITX", "{y}01"), "TXFA{d}"),
    (("FITX", "{n}12"), "TXFL{nd}"),                      # December of next year
    (("FIGDF", "{y}03"), "GDFC{d}"),                      # empty trading code: the symbol without FI
    (("TXO", "{y}01", 1800, CallPut.Call), "TXO18000A{d}"),
    (("TXO", "{y}01", 1800, CallPut.Put), "TXO18000M{d}"),  # a put is twelve letters on
    (("TGO", "{y}12", 6.5, CallPut.Put), "TGO06500X{d}"),   # multiplier 1000
    (("TGO", "{y}03", 1.005, CallPut.Call), "TGO01005C{d}"),  # 1.005 x 1000 names 1005, not 1004.99...
    (("TGO", "{y}03", 1.0055, CallPut.Call), "TGO01005C{d}"),  # 1005.5: the fraction is cut
    (("TXO", "{y}03", -1.5, CallPut.Call), "TXO-0015C{d}"),
    (("CAO", "{y}03", 100, CallPut.Call), "CAO100000C{d}"),  # five digits at least, not at most
    (("FITX", "{y}03", 100), "TXFC{d}"),                  # a strike without a side: futures
    (("FITX", "{y}03", None, CallPut.Call), "TXFC{d}"),   # a side without a strike: futures
    (("FITX", "{t}01"), ValueError("expiry_date")),       # two years ahead
    (("FITX", "{y}-03"), ValueError("expiry_date format error, should be YYYYMM")),
    (("FITX", "{y}0301"), ValueError("expiry_date format error, should be YYYYMM")),
    (("FITX", "{y}13"), ValueError("expiry_date format error, should be YYYYMM")),
    (("TXF", "{y}03"), ValueError("Symbol Name error")),  # a trading code is no product symbol
])
def test_convert_symbol(loaded, args, expected):
    y = exchange_year()
    fill = {"y": y, "n": y + 1, "t": y + 2, "d": y % 10, "nd": (y + 1) % 10}
    args = tuple(a.format(**fill) if isinstance(a, str) else a for a in args)
    if isinstance(expected, ValueError):
        with pytest.raises(ValueError) as raised:
            loaded.futopt.convert_symbol(*args)
        assert str(raised.value) == str(expected)
    else:
        assert loaded.futopt.convert_symbol(*args) == expected.format(**fill)


def test_the_products_its_doc_names_are_ones_it_converts(loaded):
    # The doc names product codes (FITX), which the lists map to a symbol's trading code (TXF).
    doc = loaded.futopt.convert_symbol.__doc__
    described = doc[doc.index("stock_symbol (str):"):doc.index("expiry_date (str):")]
    named = re.findall(r'"([A-Z]+)"', described)
    assert len(named) >= 2

    def converts(*args):
        try:
            return bool(loaded.futopt.convert_symbol(*args))
        except ValueError:
            return False

    month = f"{exchange_year()}03"
    assert [p for p in named if not (converts(p, month) or converts(p, month, 100, CallPut.Call))] == []


def test_convert_symbol_arguments_and_maps_not_loaded(trader):
    futopt = trader.futopt  # logged in, but its product lists came back empty
    with pytest.raises(ValueError, match="^Symbol Name error$"):
        futopt.convert_symbol("FITX", f"{exchange_year()}01")
    with pytest.raises(TypeError, match="strike_price"):
        futopt.convert_symbol("TXO", "202601", "100", CallPut.Call)
    with pytest.raises(TypeError, match="call_put.*'CallPut'"):
        futopt.convert_symbol("TXO", "202601", 100.0, FutOptMarketType.Option)
    convert, margin = futopt.convert_symbol, futopt.query_estimate_margin
    assert convert.__text_signature__ == "($self, stock_symbol, expiry_date, strike_price=None, call_put=None)"
    assert convert.__doc__.startswith("Convert symbol to order or subscribe marketdata\n")
    assert convert.__doc__.endswith("Order Symbol in string")
    assert margin.__text_signature__ == "($self, account, order)"
    assert margin.__doc__.startswith("Query symbol require margin\n")


def test_estimate_margin(loaded, gateway):
    futopt, account = loaded.futopt, loaded.futopt_account
    gateway.reply("WktXBFTXAcc", status={}, body=golden_reply("futopt/estimate_margin"))
    digit, year = local_digit(), datetime.date.today().year
    night = futopt_order(f"TXFC{digit}", FutOptMarketType.FutureNight, price_type=FutOptPriceType.Market, price=None,
                  lot=None, user_def="a_b")  # a user_def the order rules would empty: ignored here, no event
    result = futopt.query_estimate_margin(account, night)
    assert (result.is_success, result.message) == (True, None)
    margin = result.data
    assert (type(margin).__name__, margin.date, margin.currency, margin.estimate_margin) == (
        "EstimateMargin", "20250310", "TWD", 780.0)
    assert repr(margin) == str(margin) == (
        'EstimateMargin {\n    date: "20250310",\n    currency: "TWD",\n    estimate_margin: 780.0,\n}')
    with pytest.raises(AttributeError):
        margin.estimate_margin = 1.0
    option = futopt.query_estimate_margin(account, futopt_order(f"TGO00650O{digit}", FutOptMarketType.OptionNight))
    assert option.is_success, option.message

    frames = gateway.frames(oprn="WktXBFTXAcc")
    bodies = [dict(MARGIN_COMMON, _oxtp="600", exdt=f"{year}03", lino="1", losh="1", mark="TAIMEX", symb="FITX",
                   txsh=None),
              dict(MARGIN_COMMON, _oxtp="600", capu="2", exdt=f"{year}03", lino="2", losh="1", mark="TAIMEX",
                   stpr="6.5", symb="TGO", txsh=1)]
    assert [f["data"] for f in frames] == [
        (MARGIN_HEADER % f["request_id"] + json.dumps(dict(sorted(b.items())), separators=(",", ":"))).encode()
        for f, b in zip(frames, bodies)]

    # Placing the same order does send its user_def event; the margin query sent none before it.
    futopt_order_reply(gateway, count=1)
    futopt.place_order(account, futopt_order(f"TXFC{digit}", FutOptMarketType.Future, user_def="a_b"))
    loaded.events.wait_for("401")
    assert loaded.events.codes().count("401") == 1

    gateway.reply("WktXBFTXAcc", status={}, body={"XBFTXACX": {}})
    missing = futopt.query_estimate_margin(account, night)
    assert (missing.is_success, missing.message, missing.data) == (False, "查無資料", None)


@pytest.mark.parametrize("name, account, py_order, message", [
    ("stock account", "account", futopt_order("TXFC5", FutOptMarketType.Future), "帳號類別錯誤"),
    ("limit order without a price", "futopt_account", futopt_order("TXFC5", FutOptMarketType.Future, price=None),
     "Must Provide Price"),
    ("unknown product", "futopt_account", futopt_order("ZZFC{d}", FutOptMarketType.Future), "Symbol Name error"),
])
def test_estimate_margin_refusals_send_nothing(loaded, gateway, name, account, py_order, message):
    if "{d}" in py_order.symbol:
        py_order = futopt_order(py_order.symbol.format(d=local_digit()), py_order.market_type)
    result = loaded.futopt.query_estimate_margin(getattr(loaded, account), py_order)
    assert (result.is_success, result.message, result.data) == (False, message, None)
    assert gateway.frames(oprn="WktXBFTXAcc") == []
