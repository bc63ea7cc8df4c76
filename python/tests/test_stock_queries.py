"""The order queries of Stock from Python, through the fake gateway: today's orders with and without
their modification records, the order history and the fill history, with the frames they send, the
objects they return and the failures they report."""
import datetime
import json

import pytest

from _kavro_oqa import BSAction, OrderType
from sdk_helpers import MARKET_DATA, apikey_login_granted, stock_record

ORDERS_HEADER = '{"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":"%s"}'
FILLS_HEADER = '{"_intf":"ICPXBF","_oprn":"GetXBFTXFIL","_requestID":"%s"}'
COMMON = {"_json": 1, "clerk": "32800", "comp": "6460", "domn": "1", "sbdm": "0", "sett": "26"}
FILL = {"date": "20250102", "comp": 6460, "sett": "26", "comm": "x0001", "symb": "2881", "losh": 2, "txtr": 10,
        "txse": "00000000007", "fxse": "f1", "agpr": 35, "agsh": 1000, "fxpr": 35.2, "fxtm": "09:00:01.000"}
DETAIL = {"tttp": 15, "tttm": "09:00:01.000", "ttov": 2000, "ttva": 2000, "ttor": 66, "ttra": 66.5, "ttst": 10}


def today():
    return datetime.date.today().strftime("%Y%m%d")


def compact(params):
    return json.dumps({k: params[k] for k in sorted(params, key=lambda k: k.encode())}, separators=(",", ":"),
                      ensure_ascii=False)


def orders_body(*records):
    return {"XBFTXORDS": {"XBFTXORDS": list(records)}}


# (name, call, operation, parameters of the frame besides COMMON)
QUERIES = [
    ("get_order_results", lambda s, a: s.get_order_results(a), "GetXBFTXOrd",
     lambda: {"_zero": 0, "date": today()}),
    ("get_order_results_detail", lambda s, a: s.get_order_results_detail(account=a), "GetXBFTXOrd",
     lambda: {"_verb": "1", "_zero": 0, "date": today()}),
    ("order_history", lambda s, a: s.order_history(a, "2025/01/02", "20250131"), "GetXBFTXOrd",
     lambda: {"_verb": 1, "_zero": 0, "date": "20250102", "date1": "20250131"}),
    ("filled_history", lambda s, a: s.filled_history(a), "GetXBFTXFIL", lambda: {"_zero": 0, "date": today()}),
]
ORDER_QUERIES = QUERIES[:3]


@pytest.mark.parametrize("name, call, oprn, params", ORDER_QUERIES, ids=[q[0] for q in ORDER_QUERIES])
def test_order_queries_send_their_frame_and_return_order_results(trader, gateway, name, call, oprn, params):
    with_details = stock_record(txse="00000000008", comm="x0002", XBFTXSTTS={"XBFTXSTTS": [DETAIL]})
    gateway.reply(oprn, count=1, status={}, body=orders_body(stock_record(txse="00000000007"), with_details))
    result = call(trader.stock, trader.account)
    assert (result.is_success, result.message) == (True, None), result.message
    assert type(result.data) is list
    assert [type(o).__name__ for o in result.data] == ["OrderResult", "OrderResult"]
    first, second = result.data
    assert (first.seq_no, first.order_no, first.stock_no, first.buy_sell, first.quantity, first.details) == (
        "00000000007", "x0001", "2881", BSAction.Buy, 2000, None)
    (detail,) = second.details
    assert (type(detail).__name__, detail.function_type, detail.modified_time, detail.before_price,
            detail.after_price, detail.status) == ("OrderDetail", 15, "09:00:01.000", 66.0, 66.5, 10)

    (frame,) = gateway.wait_frames(1, oprn=oprn)
    assert frame["data"] == (ORDERS_HEADER % frame["request_id"] + compact(dict(COMMON, **params()))).encode()


@pytest.mark.parametrize("kwargs, dates", [
    ({}, lambda: {"date": today()}),
    ({"end_date": "20010101"}, lambda: {"date": today(), "date1": "20010101"}),
    ({"start_date": "2025/01/02", "end_date": "2025/02/01"}, lambda: {"date": "20250102", "date1": "20250201"}),
])
def test_filled_history_sends_its_dates_and_returns_fills(trader, gateway, kwargs, dates):
    gateway.reply("GetXBFTXFIL", count=1, status={},
                  body={"XBFTXFILS": {"XBFTXFILS": [FILL, dict(FILL, fxse="f2", txse=None, clor="n1")]}})
    result = trader.stock.filled_history(trader.account, **kwargs)
    assert (result.is_success, result.message) == (True, None), result.message
    first, second = result.data
    assert type(first).__name__ == "FilledData"
    assert (first.branch_no, first.buy_sell, first.order_type, first.filled_avg_price, first.filled_qty,
            first.filled_price, first.seq_no, first.user_def) == (
        "6460", BSAction.Sell, OrderType.DayTrade, 35.0, 1000, 35.2, "00000000007", None)
    assert (second.filled_no, second.seq_no, second.user_def) == ("f2", None, "n1")
    assert repr(second) == str(second) == (
        'FilledData {\n    date: "20250102",\n    branch_no: "6460",\n    account: "26",\n    order_no: "x0001",\n'
        '    stock_no: "2881",\n    buy_sell: Sell,\n    order_type: DayTrade,\n    seq_no: None,\n'
        '    filled_no: "f2",\n    filled_avg_price: 35.0,\n    filled_qty: 1000,\n    filled_price: 35.2,\n'
        '    filled_time: "09:00:01.000",\n    user_def: "n1",\n}')
    with pytest.raises(AttributeError):
        second.filled_qty = 5

    (frame,) = gateway.wait_frames(1, oprn="GetXBFTXFIL")
    params = dict(COMMON, _zero=0, **dates())
    assert frame["data"] == (FILLS_HEADER % frame["request_id"] + compact(params)).encode()


@pytest.mark.parametrize("name, call, oprn, params", QUERIES, ids=[q[0] for q in QUERIES])
@pytest.mark.parametrize("action, outcome", [
    ({"status": {"code": 1, "erro": "-2200", "cause": "查無資料：無委託"}}, (False, "查無資料：無委託", None)),
    ({"status": {"code": 5, "erro": "E5", "cause": "系統忙碌"}}, (False, "系統忙碌", None)),
    ({"status": {}}, (False, "查無資料", None)),  # a success without the list
    ({"body": {"XBFTXORDS": {"XBFTXORDS": []}, "XBFTXFILS": {"XBFTXFILS": []}}}, (True, None, [])),
], ids=["no data", "failure", "no list", "empty"])
def test_gateway_outcomes_of_every_query(trader, gateway, name, call, oprn, params, action, outcome):
    gateway.reply(oprn, count=1, **action)
    result = call(trader.stock, trader.account)
    assert (result.is_success, result.message, result.data) == outcome


@pytest.mark.parametrize("name, call, oprn, params", QUERIES, ids=[q[0] for q in QUERIES])
def test_refused_accounts_send_nothing(trader, gateway, name, call, oprn, params):
    assert call(trader.stock, trader.futopt_account).message == "帳號類別錯誤"
    assert trader.logout()
    assert call(trader.stock, trader.account).message == "帳號類別錯誤"
    assert gateway.frames(oprn=oprn) == []


def test_an_api_key_without_stock_trading_queries_nothing(gateway, pki, cert):
    core, account = apikey_login_granted(gateway, pki, cert, MARKET_DATA)
    for name, call, oprn, params in QUERIES:
        result = call(core.stock, account)
        assert (name, result.is_success, result.message) == (name, False, "此 API KEY 未授權該功能")
    assert gateway.frames(oprn="GetXBFTXOrd") == gateway.frames(oprn="GetXBFTXFIL") == []
    core.shutdown()


RANGE = "Maximum query period is 30 days. Please adjust the parameters."


@pytest.mark.parametrize("call, message", [
    (lambda s, a: s.order_history(a, "20250101", "20250201"), RANGE),
    (lambda s, a: s.order_history(a, "2025-01-02"), "日期格式錯誤"),
    (lambda s, a: s.order_history(a, "bad", "20250101"), "日期格式錯誤"),
    (lambda s, a: s.filled_history(a, "2025/01/01", "2025/02/01"), RANGE),
    (lambda s, a: s.filled_history(a, end_date="2025/02/30"), "日期格式錯誤"),
])
def test_dates_that_break_the_rules_send_nothing(trader, gateway, call, message):
    assert (call(trader.stock, trader.account).message) == message
    assert gateway.frames(oprn="GetXBFTXOrd") == gateway.frames(oprn="GetXBFTXFIL") == []


@pytest.mark.parametrize("call, text", [
    (lambda s, a: s.order_history(a), "Stock.order_history() missing 1 required positional argument: 'start_date'"),
    (lambda s, a: s.order_history(a, 20250101),
     "argument 'start_date': 'int' object cannot be converted to 'PyString'"),
    (lambda s, a: s.filled_history(a, end_date=b"20250101"),
     "argument 'end_date': 'bytes' object cannot be converted to 'PyString'"),
    (lambda s, a: s.get_order_results(a.account), "argument 'account': 'str' object cannot be converted to 'Account'"),
])
def test_wrong_arguments_raise_type_error(trader, call, text):
    with pytest.raises(TypeError) as raised:
        call(trader.stock, trader.account)
    assert str(raised.value) == text


def test_signatures_docs_and_place_in_the_method_table(trader):
    stock_class = type(trader.stock)
    expected = {
        "get_order_results": ("($self, account)", "Get today’s all orders; active, canceled, or filled."),
        "get_order_results_detail": ("($self, account)",
                                     "Get today’s all orders; active, canceled, or filled (include order process)."),
        "order_history": ("($self, account, start_date, end_date=None)", "Retrieve order in the record"),
        "filled_history": ("($self, account, start_date=None, end_date=None)", "Retrieve filled data in the record"),
    }
    for name, (signature, summary) in expected.items():
        method = getattr(stock_class, name)
        assert (name, method.__text_signature__, method.__doc__.splitlines()[0]) == (name, signature, summary)
    order = ["place_order", "get_order_results", "get_order_results_detail", "cancel_order", "modify_price",
             "modify_quantity", "order_history", "filled_history", "make_modify_price_obj",
             "make_modify_quantity_obj"]
    assert [name for name in vars(stock_class) if name in order] == order
