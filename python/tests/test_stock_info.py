"""The information methods of Stock from Python, through the fake gateway: margin and short-sale
quotas, day-trade information, symbol quotes and snapshots, with the frames they send, the objects
they return and the failures they report."""
import datetime
import json

import pytest

import _kavro_oqa
from _kavro_oqa import MarketType, StockType
from sdk_helpers import STOCK_TRADING, apikey_login_granted

COMMON = {"_json": 1, "clerk": "32800", "comp": "6460", "domn": "1", "sbdm": "0", "sett": "26"}


def utc_today():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d")


def gauge(ggno, **fields):
    return dict({"ggno": ggno, "symb": "2330", "ggdd": "2025/01/02"}, **fields)


def info_body(*gauges):
    return {"XBIFSINSS": {"XBIFSINSS": [{"XPIGAUGES": {"XPIGAUGES": list(gauges)}}]}}


INFO_BODY = info_body(gauge(0, ggso=500, gglo=None, ggax="A"), gauge(3, ggso=10, ggsr=8, gglo=2000, gglr=1500,
                                                                     gglx=60, ggsx=90),
                      gauge(1, gglo=7, ggif=3, symb="1101"))


def quote(**fields):
    return dict({"mark": "TAIEX", "symb": "2330", "bord": "0", "lino": 0, "shar": 15, "refe": 780.0, "txun": 1000,
                 "time": "13:30:00", "snul": 858, "snll": 702, "snop": None, "sndp": 785.5, "snvo": 5000000000,
                 "snbp": 785, "snbv": 12}, **fields)


# (method, call, operation, interface, parameters besides those of the frame's own record, reply body)
CALLS = [
    ("margin_quota", lambda s, a: s.margin_quota(a, "2330"), "RepXBIFSINS", "ICPXBI",
     lambda: dict(COMMON, _mref="2", lino="0", symb="2330"), INFO_BODY),
    ("daytrade_and_stock_info", lambda s, a: s.daytrade_and_stock_info(account=a, symbol="2330"), "RepXBIFSINS",
     "ICPXBI", lambda: dict(COMMON, _mref="2", lino="0", symb="2330"), INFO_BODY),
    ("query_symbol_quote", lambda s, a: s.query_symbol_quote(a, "2330", MarketType.Fixing), "GetNFSLists",
     "TASBSComMgmt", lambda: dict(COMMON, date=utc_today(), lino="30", symb="2330"), {"NFSLISTS": quote()}),
    # Public: neither the account nor the common part; "comp" and "domn" are the request's own.
    ("query_symbol_snapshot",
     lambda s, a: s.query_symbol_snapshot(a, stock_types=(StockType.EtfAndEtn, StockType.Stock)), "JetXPJDXJOB",
     "XCPRAL", lambda: {"_json": 1, "comp": "0", "date": utc_today(), "domn": "1", "file": "LISTS", "jdst": "0",
                        "lino": "0", "mode": "2", "peri": "0", "ptid": "PUBLIC", "revi": ",[3,0]@JSON"},
     {"NFSLISTSS": {"NFSLISTSS": [quote(), quote(symb="0050", bord="3", lino=20)]}}),
]
IDS = [c[0] for c in CALLS]


@pytest.mark.parametrize("name, call, oprn, intf, params, body", CALLS, ids=IDS)
def test_each_method_sends_its_request_byte_for_byte(trader, gateway, name, call, oprn, intf, params, body):
    gateway.reply(oprn, count=1, status={}, body=body)
    result = call(trader.stock, trader.account)
    assert (result.is_success, result.message) == (True, None), result.message
    frame = gateway.wait_frames(1, oprn=oprn)[0]
    expected = params()
    text = json.dumps({k: expected[k] for k in sorted(expected, key=str.encode)}, separators=(",", ":"))
    assert frame["data"] == ('{"_intf":"%s","_oprn":"%s","_requestID":"%s"}' % (intf, oprn, frame["request_id"]) +
                             text).encode()


def test_quota_and_day_trade_information_read_the_same_list(trader, gateway):
    gateway.reply("RepXBIFSINS", count=2, status={}, body=INFO_BODY)
    quota = trader.stock.margin_quota(trader.account, "2330").data
    assert type(quota).__name__ == "MarginShortQuota"
    assert (quota.stock_no, quota.date, quota.shortsell_orig_quota, quota.shortsell_tradable_quota,
            quota.margin_orig_quota, quota.margin_tradable_quota, quota.margin_ratio, quota.short_ratio) == (
        "2330", "2025/01/02", 10, 8, 2000, 1500, 60, 90)
    info = trader.stock.daytrade_and_stock_info(trader.account, "2330").data
    assert type(info).__name__ == "DayTradeStockInfo"
    # The first day-trade element, its missing figures taken from the second.
    assert (info.stock_no, info.date, info.daytrade_orig_quota, info.daytrade_tradable_quota, info.precollect_single,
            info.precollect_accumulate, info.status, info.disposition_status) == (
        "2330", "2025/01/02", 500, None, 7, None, 3, '"A"')
    assert str(info) == repr(info) == (
        'DayTradeStockInfo {\n    stock_no: "2330",\n    date: "2025/01/02",\n    daytrade_orig_quota: 500,\n'
        "    daytrade_tradable_quota: None,\n    precollect_single: 7,\n    precollect_accumulate: None,\n"
        '    status: 3,\n    disposition_status: "\\"A\\"",\n}')
    assert repr(quota).startswith('MarginShortQuota {\n    stock_no: "2330",\n    date: "2025/01/02",\n'
                                  "    shortsell_orig_quota: 10,\n")
    with pytest.raises(AttributeError):
        quota.date = "x"
    with pytest.raises(TypeError, match="^No constructor defined$"):
        type(quota)()


def test_symbol_quote_and_snapshot_objects(trader, gateway):
    gateway.reply("GetNFSLists", count=1, status={}, body={"NFSLISTS": quote()})
    one = trader.stock.query_symbol_quote(trader.account, "2330").data
    assert type(one).__name__ == "SymbolQuote"
    assert (one.market, one.symbol, one.istib_or_psb, one.market_type, one.status, one.reference_price, one.unit,
            one.update_time, one.limitup_price, one.open_price, one.last_price, one.total_volume, one.bid_volume,
            one.ask_price) == ("TAIEX", "2330", False, MarketType.Common, 15, 780.0, 1000, "13:30:00", 858.0, None,
                               785.5, 5000000000, 12, None)
    assert isinstance(one.limitup_price, float)
    text = repr(one)
    assert text == str(one)
    assert text.startswith('SymbolQuote {\n    market: "TAIEX",\n    symbol: "2330",\n    istib_or_psb: false,\n'
                           "    market_type: Common,\n    status: 15,\n    reference_price: 780,\n    unit: 1000,\n")
    assert "    open_price: None,\n" in text and text.endswith("    ask_volume: None,\n}")

    gateway.reply("JetXPJDXJOB", count=1, status={},
                  body={"NFSLISTSS": {"NFSLISTSS": [quote(), quote(symb="0050", bord="3", lino=20)]}})
    listed = trader.stock.query_symbol_snapshot(trader.account).data
    assert type(listed) is list and [q.symbol for q in listed] == ["2330", "0050"]
    assert (listed[1].istib_or_psb, listed[1].market_type) == (True, MarketType.IntradayOdd)
    assert gateway.wait_frames(1, oprn="JetXPJDXJOB")[0]["params"]["revi"] == ",[0]@JSON"

    gateway.reply("JetXPJDXJOB", count=1, status={}, body={"NFSLISTSS": {"NFSLISTSS": []}})
    assert trader.stock.query_symbol_snapshot(trader.account, None, []).data == []
    assert gateway.wait_frames(2, oprn="JetXPJDXJOB")[1]["params"]["revi"] == ",[]@JSON"


@pytest.mark.parametrize("name, call, oprn, intf, params, body", CALLS, ids=IDS)
@pytest.mark.parametrize("status, message", [
    ({"code": 1, "erro": "-2200", "cause": "查無資料明細"}, "查無資料明細"),
    ({"code": 5, "erro": "E5", "cause": "系統忙碌中"}, "系統忙碌中"),
])
def test_gateway_refusals_become_failed_results(trader, gateway, name, call, oprn, intf, params, body, status,
                                                message):
    gateway.reply(oprn, count=1, status=status)
    result = call(trader.stock, trader.account)
    assert (result.is_success, result.message, result.data) == (False, message, None)


@pytest.mark.parametrize("name, call, oprn, body, message", [
    ("margin_quota", lambda s, a: s.margin_quota(a, "2330"), "RepXBIFSINS", info_body(gauge(0)), "無資料"),
    ("daytrade_and_stock_info", lambda s, a: s.daytrade_and_stock_info(a, "2330"), "RepXBIFSINS",
     info_body(gauge(3), gauge(0, ggso=1.5)), "invalid type: floating point `1.5`, expected i64"),
    ("query_symbol_quote", lambda s, a: s.query_symbol_quote(a, "2330"), "GetNFSLists", {"NFSLIST": quote()},
     "查無資料"),
    ("query_symbol_snapshot", lambda s, a: s.query_symbol_snapshot(a), "JetXPJDXJOB",
     {"NFSLISTSS": {"NFSLISTSS": [quote(txun=None)]}}, "invalid type: null, expected i32"),
])
def test_unreadable_replies_become_failed_results(trader, gateway, name, call, oprn, body, message):
    gateway.reply(oprn, count=1, status={}, body=body)
    result = call(trader.stock, trader.account)
    assert (result.is_success, result.message, result.data) == (False, message, None)


@pytest.mark.parametrize("market_type", [MarketType.Odd, MarketType.Emg, MarketType.EmgOdd])
def test_market_types_other_than_common_fixing_and_intraday_odd_are_refused(trader, gateway, market_type):
    for result in (trader.stock.query_symbol_quote(trader.account, "2330", market_type),
                   trader.stock.query_symbol_snapshot(trader.account, market_type=market_type)):
        assert (result.is_success, result.message, result.data) == (False, "不支援此 MarketType", None)
    # The account check comes first.
    result = trader.stock.query_symbol_quote(trader.futopt_account, "2330", market_type)
    assert result.message == "帳號類別錯誤"
    assert not [f for f in gateway.frames() if f["oprn"] in {"GetNFSLists", "JetXPJDXJOB"}]


@pytest.mark.parametrize("call, text", [
    (lambda s, a: s.query_symbol_snapshot(a, stock_types="Stock"),
     "argument 'stock_types': Can't extract `str` to `Vec`"),
    (lambda s, a: s.query_symbol_snapshot(a, stock_types=[StockType.Stock, 1]),
     "argument 'stock_types': 'int' object cannot be converted to 'StockType'"),
    (lambda s, a: s.query_symbol_snapshot(a, stock_types=5), "argument 'stock_types': "),
    (lambda s, a: s.query_symbol_quote(a, "2330", 0), "argument 'market_type': "),
    (lambda s, a: s.query_symbol_quote(a, 2330), "argument 'symbol': "),
    (lambda s, a: s.margin_quota(a, stock_no="2330"), "Stock.margin_quota() got an unexpected keyword argument"),
    (lambda s, a: s.daytrade_and_stock_info(a), "Stock.daytrade_and_stock_info() missing 1 required positional"),
    (lambda s, a: s.query_symbol_snapshot("26"), "argument 'account': 'str' object cannot be converted to 'Account'"),
])
def test_wrong_arguments_raise_before_anything_is_sent(trader, gateway, call, text):
    with pytest.raises(TypeError) as raised:
        call(trader.stock, trader.account)
    assert str(raised.value).startswith(text), str(raised.value)
    assert not [f for f in gateway.frames() if f["oprn"] in {"RepXBIFSINS", "GetNFSLists", "JetXPJDXJOB"}]


def test_quota_and_day_trade_need_no_stock_accounting_permission(gateway, pki, cert):
    core, account = apikey_login_granted(gateway, pki, cert, STOCK_TRADING)
    gateway.reply("RepXBIFSINS", count=2, status={}, body=INFO_BODY)
    assert core.stock.margin_quota(account, "2330").is_success
    assert core.stock.daytrade_and_stock_info(account, "2330").is_success
    core.shutdown()


def test_signatures_documentation_and_classes(trader):
    stock = type(trader.stock)
    expected = {
        "margin_quota": ("($self, account, symbol)", "Check available margin quota"),
        "daytrade_and_stock_info": ("($self, account, symbol)",
                                    "Check available day trade quota and pre-collected information"),
        "query_symbol_quote": ("($self, account, symbol, market_type=None)", "Query symbol quote information"),
        "query_symbol_snapshot": ("($self, account, market_type=None, stock_types=None)",
                                  "Query symbol snapshot information for multiple stocks"),
    }
    for name, (signature, summary) in expected.items():
        method = getattr(stock, name)
        assert (method.__text_signature__, method.__doc__.splitlines()[0]) == (signature, summary)
    assert "market_type ( MarketType ) ( optional ) : Market type; default : Common" in stock.query_symbol_quote.__doc__
    assert ("stock_types ( list of StockType ) ( optional ) : Stock types to filter; default : [Stock]"
            in stock.query_symbol_snapshot.__doc__)
    names = [n for n in stock.__dict__ if not n.startswith("__")]
    positions = [names.index(n) for n in ["make_modify_quantity_obj", *expected]]
    assert positions == sorted(positions)
    for name in ["MarginShortQuota", "DayTradeStockInfo", "SymbolQuote", "MaintenanceData", "MaintenanceSummary",
                 "MaintenanceDetail"]:
        assert not hasattr(_kavro_oqa, name)
