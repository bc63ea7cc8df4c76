"""The order and fill queries of Futopt from Python, through the fake gateway: the frames they send,
the objects they return, the failures they report, and a pushed fill reaching its callable."""
import datetime
import json

import pytest

from _kavro_oqa import BSAction, CallPut, FutOptMarketType, FutOptOrderType
from sdk_helpers import FILL_PUSH, FUTOPT_COMMON, futopt_record, wait_until

FILL = {"date": "2024/06/03", "comp": 6461, "sett": "1234567", "comm": "C0001", "symb": "TXO", "losh": 1,
        "txtr": 2, "txse": "00007", "fxse": "F1", "agpr": 19900, "agsh": 2, "fxpr": 19900, "fxtm": "09:00:01",
        "exdt": 202406, "stpr": 199000, "capu": 2}
FILL_TEXT = """FutOptFilledData {
    date: "2024/06/03",
    branch_no: "6461",
    account: "1234567",
    order_no: "C0001",
    symbol: "TXO",
    buy_sell: Buy,
    order_type: Auto,
    seq_no: "00007",
    user_def: None,
    filled_no: "F1",
    filled_avg_price: 19900.0,
    filled_lot: 2,
    filled_price: 19900.0,
    filled_time: "09:00:01",
    expiry_date: "202406",
    strike_price: 19900,
    call_put: Put,
    symbol_leg2: None,
    expiry_date_leg2: None,
    strike_price_leg2: None,
    call_put_leg2: None,
    buy_sell_leg2: None,
}"""
RANGE_TEXT = "Maximum query period is 30 days. Please adjust the parameters."


def trading_day(night):
    """Today at UTC+8, the night markets keeping the day before until 05:00."""
    now = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=8)))
    if night:
        now -= datetime.timedelta(hours=5)
    return now.strftime("%Y%m%d")


def params_of(frame):
    return json.loads(frame["data"].decode()[len(json.dumps(frame["header"], separators=(",", ":"))):])


def orders_body(*records):
    return {"XBFTXORDS": {"XBFTXORDS": list(records)}}


# (name, call, operation, the body keys of the frame besides COMMON)
QUERIES = [
    ("get_order_results, all markets", lambda f, a: f.get_order_results(a), "GetXBFTXOrd",
     lambda: {"_zero": 0, "date": trading_day(False), "lino": [1, 2, 31, 32]}),
    ("get_order_results, night futures", lambda f, a: f.get_order_results(a, FutOptMarketType.FutureNight),
     "GetXBFTXOrd", lambda: {"_zero": 0, "date": trading_day(True), "lino": "31"}),
    ("get_order_results_detail", lambda f, a: f.get_order_results_detail(a, market_type=None), "GetXBFTXOrd",
     lambda: {"_verb": "1", "_zero": 0, "date": trading_day(False), "lino": [1, 2, 31, 32]}),
    ("order_history", lambda f, a: f.order_history(a, "2024/03/01", "20240331", FutOptMarketType.Option),
     "GetXBFTXOrd", lambda: {"_verb": "1", "_zero": 0, "date": "20240301", "date1": "20240331", "lino": "2"}),
    ("filled_history", lambda f, a: f.filled_history(a, FutOptMarketType.Future, "20240305"), "GetXBFTXFIL",
     lambda: {"_zero": 0, "date": "20240305", "lino": "1"}),
]


@pytest.mark.parametrize("name, call, oprn, body", QUERIES, ids=[q[0] for q in QUERIES])
def test_queries_send_their_frame_and_return_their_records(trader, gateway, name, call, oprn, body):
    if oprn == "GetXBFTXFIL":
        gateway.reply(oprn, count=1, status={}, body={"XBFTXFILS": {"XBFTXFILS": [FILL, dict(FILL, clor="n1")]}})
    else:
        detailed = futopt_record(txse="00000000008", XBFTXSTTS={"XBFTXSTTS": [{"tttp": 15, "tttm": "09:01:00.000"}]})
        gateway.reply(oprn, count=1, status={}, body=orders_body(futopt_record(txse="00000000007"), detailed))
    result = call(trader.futopt, trader.futopt_account)
    assert (result.is_success, result.message) == (True, None), result.message
    (frame,) = gateway.wait_frames(1, oprn=oprn)
    day = frame["params"].get("date")  # a day query sent at midnight may name either day
    expected = dict(FUTOPT_COMMON, **body())
    if "date1" not in expected and oprn == "GetXBFTXOrd":
        assert day in (expected["date"], trading_day("31" == expected["lino"]))
        expected["date"] = day
    assert params_of(frame) == expected
    assert frame["data"].decode().endswith(json.dumps(expected, separators=(",", ":"), sort_keys=True))
    if oprn == "GetXBFTXFIL":
        first, second = result.data
        assert type(first).__name__ == "FutOptFilledData"
        assert (first.branch_no, first.buy_sell, first.order_type, first.filled_lot, first.strike_price,
                first.call_put, first.user_def, second.user_def) == (
            "6461", BSAction.Buy, FutOptOrderType.Auto, 2, 19900.0, CallPut.Put, None, "n1")
        assert repr(first) == str(first) == FILL_TEXT
    else:
        first, second = result.data
        assert [type(o).__name__ for o in result.data] == ["FutOptOrderResult"] * 2
        assert (first.seq_no, first.details, second.details[0].function_type) == ("00000000007", None, 15)


@pytest.mark.parametrize("call, message", [
    (lambda f, a: f.order_history(a, "2024/03/01", "2024/04/01"), RANGE_TEXT),
    (lambda f, a: f.order_history(a, "20240101", "20240215"), RANGE_TEXT),
    (lambda f, a: f.order_history(a, "2024-03-01", "20240302"), "日期格式錯誤"),
    (lambda f, a: f.filled_history(a, FutOptMarketType.Option, "20240301", "20240401"), RANGE_TEXT),
    (lambda f, a: f.filled_history(a, FutOptMarketType.Option, "2024-03-05"), "日期格式錯誤"),
], ids=["31 days", "45 days", "dashes", "fills 31 days", "fills dashes"])
def test_date_refusals_send_nothing(trader, gateway, call, message):
    result = call(trader.futopt, trader.futopt_account)
    assert (result.is_success, result.message, result.data) == (False, message, None)
    assert gateway.frames(oprn="GetXBFTXOrd") == [] and gateway.frames(oprn="GetXBFTXFIL") == []


def test_argument_shapes(trader, gateway):
    futopt, account = trader.futopt, trader.futopt_account
    with pytest.raises(TypeError, match="market_type"):
        futopt.filled_history(account, None, "20240301")
    with pytest.raises(TypeError, match="end_date"):
        futopt.order_history(account, "20240301")
    with pytest.raises(TypeError, match="market_type"):
        futopt.get_order_results(account, "Future")
    assert futopt.order_history.__text_signature__ == "($self, account, start_date, end_date, market_type=None)"
    assert futopt.filled_history.__text_signature__ == "($self, account, market_type, start_date, end_date=None)"
    assert futopt.get_order_results_detail.__doc__.split("\n")[0] == (
        "Get today’s all orders; active, canceled, or filled (include order process).")
    stock_account = futopt.get_order_results(trader.account)
    assert (stock_account.is_success, stock_account.message) == (False, "帳號類別錯誤")


def test_gateway_answers_without_records(trader, gateway):
    futopt, account = trader.futopt, trader.futopt_account
    gateway.reply("GetXBFTXOrd", count=1, status={"code": 1, "erro": "-2200", "cause": "查無委託"})
    gateway.reply("GetXBFTXOrd", count=1, status={}, body=orders_body())
    gateway.reply("GetXBFTXOrd", count=1, status={}, body={})
    gateway.reply("GetXBFTXFIL", count=1, status={}, body={"XBFTXFILS": None})
    got = [futopt.get_order_results(account), futopt.get_order_results(account),
           futopt.order_history(account, "20240301", "20240302"),
           futopt.filled_history(account, FutOptMarketType.Future, "20240301")]
    assert [(r.is_success, r.message, r.data) for r in got] == [
        (False, "查無委託", None), (True, None, []), (False, "查無資料", None), (False, "查無資料", None)]


def test_a_pushed_fill_reaches_set_on_futopt_filled(trader, gateway):
    seen = []
    trader.set_on_futopt_filled(lambda err, fill: seen.append((err, fill)))
    gateway.push(FILL_PUSH + json.dumps(dict(FILL, domn=2, tten="T", txec="E1")))
    gateway.push(FILL_PUSH + json.dumps(dict(FILL, domn=2, capu=3)))  # unreadable: dropped
    gateway.push(FILL_PUSH + json.dumps(dict(FILL, domn=2, txse="00008")))
    assert wait_until(lambda: len(seen) == 2)
    (e1, f1), (e2, f2) = seen
    assert (e1, type(f1).__name__, f1.seq_no, repr(f1)) == ("[T]E1", "FutOptFilledData", "00007", FILL_TEXT)
    assert (e2, f2.seq_no) == (None, "00008")
    assert type(f1).expiry_date.__doc__ == "到期日" and not type(f1).date.__doc__
    with pytest.raises(AttributeError):
        f1.symbol = "x"
