"""The futures/options account queries of FutoptAccounting from Python, through the fake gateway: the
requests byte for byte, the result objects with their attributes and text forms, and the failures
that come back as failed results."""
import json

import pytest

import _kavro_oqa
from _kavro_oqa import BSAction, CallPut, FutOptOrderType
from sdk_helpers import FUTOPT_COMMON as COMMON



def position(**fields):
    out = {"date": "2024/04/08", "comp": 6461, "sett": 1234567, "coli": 1, "comm": "l0001", "symb": "FITX",
           "exdt": 202404, "losh": 1, "lots": 2, "polt": 1, "pric": 20362, "ortr": 0, "curr500": "TWD",
           "jodo360": 31800, "joco360": 0, "jocd1060": "20521", "joco500": 179000, "jocr500": 137000,
           "jocv500": 128000}
    out.update(fields)
    return out


def hybrid(**fields):
    out = {k: v for k, v in position().items() if k not in ("comm", "curr500", "jodo360", "joco360", "joco500")}
    out.update({"lino": 0, "curr": "TWD", "joco": 179000, "jodo1360": 31800, "joco1360": 0})
    out.update(fields)
    return out


def close_record(**fields):
    out = {"date": "2024/04/10", "comp": 6461, "sett": 1234567, "coli": 1, "comm": "C0005", "ortr": 1,
           "mark": "TAIMEX", "symb": "FITX", "exdt": 202404, "losh": 2, "pric": 20847, "lots": 1,
           "CAFJOURNS": {"CAFJOURNS": [cell(10, 40, 0), cell(20, 83, 0)]}}
    out.update(fields)
    return out


def cell(jono, joco, jodo):
    return {"jono": jono, "curr": "TWD", "acco": "x", "joco": joco, "jocr": 0, "jocv": 0, "joci": 0, "jodo": jodo,
            "jodr": 0, "jodv": 0, "jodi": 0}


EQUITY = {"date": "2024/04/08", "comp": 6461, "sett": 1234567, "curr": "TWD", "dbor0": 1000000, "dbor900": 1050000,
          "cror500": 179000, "dbor1070": 311900, "cror1070": 505000, "cror60001": 1}

# method, operation, list key, body keys of its request, a reply list with one record
QUERIES = [
    ("query_margin_equity", "GetCAFMAFun", "CAFMAFUNS", {"bkma": "0", "qcategory": "200", "qlookup": "1"}, [EQUITY]),
    ("close_position_record", "GetOBBInvoi", "OBBINVOIS",
     {"date": "2024/04/01", "date1": "2024/04/30", "dwel": 3, "qcategory": "9", "qlookup": "31"}, [close_record()]),
    ("query_hybrid_position", "GetOBBPosit", "OBBPOSITS", {"qcategory": "800"}, [hybrid()]),
    ("query_single_position", "GetOBBPosit", "OBBPOSITS",
     {"dwel": 4, "lino": 0, "polt": 1, "polt1": 99999, "qcategory": "100", "qlookup": 31}, [position()]),
]
OPERATION = {q[0]: q[1] for q in QUERIES}
LIST_KEY = {q[0]: q[2] for q in QUERIES}
METHODS = [q[0] for q in QUERIES]


def reply_with(gateway, method, records=None, **action):
    if records is not None:
        action = dict(action, body={LIST_KEY[method]: {LIST_KEY[method]: records}})
    gateway.reply(OPERATION[method], count=1, **dict({"status": {}}, **action))


def query(trader, method, account=None):
    accounting = trader.futopt_accounting
    account = trader.futopt_account if account is None else account
    if method == "close_position_record":
        return accounting.close_position_record(account, "2024/04/01", "2024/04/30")
    return getattr(accounting, method)(account)


@pytest.mark.parametrize("method, oprn, key, body, records", QUERIES)
def test_each_query_sends_its_request_and_returns_its_records(trader, gateway, method, oprn, key, body, records):
    reply_with(gateway, method, records)
    result = query(trader, method)
    assert (result.is_success, result.message) == (True, None)
    assert isinstance(result.data, list) and len(result.data) == 1
    frame = gateway.wait_frames(1, oprn=oprn)[0]
    params = dict(COMMON, **body)
    text = json.dumps({k: params[k] for k in sorted(params, key=str.encode)}, separators=(",", ":"),
                      ensure_ascii=False)
    assert frame["data"] == ('{"_intf":"TAOBBInvMgmt","_oprn":"%s","_requestID":"%s"}' % (oprn, frame["request_id"]) +
                             text).encode()


@pytest.mark.parametrize("kwargs", [{}, {"end_date": None}])
def test_close_position_record_without_an_end_date_sends_no_date1(trader, gateway, kwargs):
    reply_with(gateway, "close_position_record", [])
    result = trader.futopt_accounting.close_position_record(trader.futopt_account, "20240401", **kwargs)
    assert (result.is_success, result.data) == (True, [])
    params = json.loads(gateway.wait_frames(1, oprn="GetOBBInvoi")[0]["data"].split(b"}", 1)[1])
    assert params["date"] == "20240401" and "date1" not in params


def test_equity_reads_its_amounts_and_shows_as_json(trader, gateway):
    reply_with(gateway, "query_margin_equity", [EQUITY, dict(EQUITY, curr="USD", dbor0=None, cror0=5)])
    result = trader.futopt_accounting.query_margin_equity(trader.futopt_account)
    assert result.is_success, result.message
    twd, usd = result.data
    assert type(twd).__name__ == "Equity"
    assert (twd.date, twd.branch_no, twd.account, twd.currency) == ("2024/04/08", "6461", "1234567", "TWD")
    assert (twd.yesterday_balance, twd.today_equity, twd.initial_margin, twd.excess_margin) == (
        1000000.0, 1050000.0, 179000.0, 871000.0)
    assert (twd.opt_value, twd.opt_long_value, twd.opt_short_value, twd.buy_lot, twd.sell_lot) == (
        -193100.0, 311900.0, 505000.0, 1.0, 0.0)
    assert isinstance(twd.buy_lot, float) and usd.yesterday_balance == -5.0
    compact = str(twd)
    assert json.loads(compact)["excess_margin"] == 871000.0
    assert list(json.loads(compact)) == ["date", "branch_no", "account", "currency", "yesterday_balance",
                                         "today_balance", "initial_margin", "maintenance_margin", "clearing_margin",
                                         "today_equity", "today_deposit", "today_withdrawal", "today_trading_fee",
                                         "today_trading_tax", "receivable_premium", "payable_premium",
                                         "excess_margin", "available_margin", "disgorgement", "opt_pnl",
                                         "opt_value", "opt_long_value", "opt_short_value", "fut_realized_pnl",
                                         "fut_unrealized_pnl", "buy_lot", "sell_lot"]
    assert compact.startswith('{"date":"2024/04/08","branch_no":"6461","account":"1234567","currency":"TWD",'
                              '"yesterday_balance":1000000.0,"today_balance":0.0,')
    text = repr(twd)
    lines = text.split("\n")
    assert len(lines) == 29 and lines[0] == "Equity({" and lines[-1] == "})"
    assert lines[1] == '  "date": "2024/04/08",' and lines[-2] == '  "sell_lot": 0.0'
    with pytest.raises(AttributeError):
        twd.currency = "USD"
    assert twd.currency == "TWD"
    with pytest.raises(TypeError, match="^No constructor defined$"):
        type(twd)()


def test_single_position_reads_its_derived_amounts(trader, gateway):
    reply_with(gateway, "query_single_position",
               [position(stpr=185000, capu=1), position(pric=None, ortr=None, curr500=None, capu=None,
                                                        jocd1060=None, jocd360="100", joco360=None)])
    result = trader.futopt_accounting.query_single_position(trader.futopt_account)
    assert result.is_success, result.message
    first, second = result.data
    assert type(first).__name__ == "Position"
    assert (first.strike_price, first.call_put, first.buy_sell, first.price, first.order_type, first.currency) == (
        18500.0, CallPut.Call, BSAction.Buy, 20362.0, FutOptOrderType.New, "TWD")
    assert (first.profit_or_loss, first.market_price, first.initial_margin, first.maintenance_margin,
            first.clearing_margin, first.premium) == (31800.0, "20521", 179000.0, 137000.0, 128000.0, 0.0)
    assert (first.orig_lots, first.tradable_lot, first.position_kind, first.order_no) == (2, 1, 1, "l0001")
    assert (second.strike_price, second.call_put, second.price, second.order_type, second.currency) == (
        None, None, None, None, None)
    assert (second.profit_or_loss, second.market_price) == (0.0, "100")
    text = repr(first)
    assert text == str(first)
    lines = text.split("\n")
    assert len(lines) == 23 and lines[0] == "Position {" and lines[-1] == "}"
    assert lines[8:16] == ["    strike_price: 18500,", "    call_put: Call,", "    buy_sell: Buy,",
                           "    price: 20362,", "    orig_lots: 2,", "    tradable_lot: 1,", "    order_type: New,",
                           '    currency: "TWD",']
    with pytest.raises(AttributeError):
        first.price = 1.0


def test_hybrid_position_carries_fresh_spread_legs(trader, gateway):
    legs = [hybrid(symb="FITXD4", losh=2), hybrid(symb="FITXE4")]
    reply_with(gateway, "query_hybrid_position", [hybrid(lino=20, OBBPOSIT=legs), hybrid(), hybrid(OBBPOSIT=[])])
    result = trader.futopt_accounting.query_hybrid_position(trader.futopt_account)
    assert result.is_success, result.message
    spread, single, empty = result.data
    assert type(spread).__name__ == "HybridPosition"
    assert (spread.is_spread, single.is_spread) == (True, False)
    assert (spread.initial_margin, spread.profit_or_loss) == (179000.0, 31800.0)
    assert (single.spreads, empty.spreads) == (None, [])
    first, second = spread.spreads
    assert type(first).__name__ == "SpreadPosition"
    assert (first.symbol, first.buy_sell, second.symbol) == ("FITXD4", BSAction.Sell, "FITXE4")
    assert not hasattr(first, "is_spread") and not hasattr(first, "spreads")
    assert spread.spreads is not spread.spreads and spread.spreads[0] is not first
    # A leg has no text of its own; inside its position it shows in full.
    assert repr(first).startswith("<_kavro_oqa.SpreadPosition object at ") and str(first) == repr(first)
    text = repr(spread)
    assert text.count("        SpreadPosition {\n") == 2
    assert "    spreads: [\n        SpreadPosition {\n            date: \"2024/04/08\"," in text
    assert text.endswith("        },\n    ],\n}")
    assert repr(single).endswith("    spreads: None,\n}")
    with pytest.raises(AttributeError):
        spread.spreads = []
    with pytest.raises(AttributeError):
        first.symbol = "x"


def test_close_position_record_reads_fee_and_tax(trader, gateway):
    reply_with(gateway, "close_position_record", [close_record(), close_record(CAFJOURNS=None, stpr=175, capu=2)])
    result = trader.futopt_accounting.close_position_record(trader.futopt_account, "2024/04/01")
    assert result.is_success, result.message
    first, second = result.data
    assert type(first).__name__ == "CloseRecord"
    assert (first.branch_no, first.account, first.expiry_date, first.order_type, first.market, first.buy_sell,
            first.price, first.orig_lots) == ("6461", "1234567", "202404", FutOptOrderType.Close, "TAIMEX",
                                              BSAction.Sell, 20847.0, 1)
    assert (first.transaction_fee, first.tax, second.transaction_fee, second.tax) == (40.0, 83.0, None, None)
    assert (second.strike_price, second.call_put) == (17.5, CallPut.Put)
    lines = repr(first).split("\n")
    assert len(lines) == 18 and lines[0] == "CloseRecord {" and repr(first) == str(first)
    assert lines[-3:] == ["    transaction_fee: 40,", "    tax: 83,", "}"]
    assert repr(second).split("\n")[-2] == "    tax: None,"


@pytest.mark.parametrize("method, empty_on_no_data", [
    ("query_margin_equity", False), ("close_position_record", True),
    ("query_hybrid_position", False), ("query_single_position", True)])
def test_no_data_status_and_missing_lists(trader, gateway, method, empty_on_no_data):
    # The gateway says "no data" in the error member or in the status code.
    for status in ({"code": 1, "erro": "-2200", "cause": "查無明細"}, {"code": -2200, "cause": "查無明細"}):
        reply_with(gateway, method, status=status)
        result = query(trader, method)
        if empty_on_no_data:
            assert (result.is_success, result.message, result.data) == (True, None, [])
        else:
            assert (result.is_success, result.message, result.data) == (False, "查無明細", None)
    reply_with(gateway, method, body={LIST_KEY[method]: {}})
    result = query(trader, method)
    assert (result.is_success, result.message, result.data) == (False, "查無資料", None)


@pytest.mark.parametrize("method", METHODS)
def test_a_stock_account_fails_without_a_request(trader, gateway, method):
    result = query(trader, method, trader.account)
    assert (result.is_success, result.message, result.data) == (False, "帳號類別錯誤", None)
    assert gateway.frames(oprn=OPERATION[method]) == []


def test_arguments(trader):
    accounting = trader.futopt_accounting
    with pytest.raises(TypeError, match="start_date"):
        accounting.close_position_record(trader.futopt_account)
    with pytest.raises(TypeError):
        accounting.query_single_position(trader.futopt_account, "x")
    with pytest.raises(TypeError):
        accounting.query_hybrid_position(trader.futopt_account, "x")
    with pytest.raises(TypeError, match="account"):
        accounting.query_margin_equity("x")
    with pytest.raises(TypeError, match="end_date"):
        accounting.close_position_record(trader.futopt_account, "2024/04/01", 20240430)
    cls = type(accounting)
    assert [cls.query_margin_equity.__text_signature__, cls.close_position_record.__text_signature__,
            cls.query_hybrid_position.__text_signature__, cls.query_single_position.__text_signature__] == [
        "($self, account)", "($self, account, start_date, end_date=None)", "($self, account)", "($self, account)"]
    assert cls.close_position_record.__doc__.startswith(
        "Check account closing position record\n\nArgs:\n  account (Account): Ordering account\n"
        "  start_date (str): Query record start date\n")
    assert "\nReturns:" not in cls.query_hybrid_position.__doc__
    for name in ("Equity", "Position", "HybridPosition", "SpreadPosition", "CloseRecord"):
        assert not hasattr(_kavro_oqa, name)
