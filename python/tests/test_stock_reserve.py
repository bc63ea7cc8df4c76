"""The reservation and transfer methods of Stock from Python, through the fake gateway: reserving cash
and stocks and transferring stock against the gateway's books, then reading each back; the frames
they send, the refusals and argument errors, and the result classes."""
import json

import pytest

import _kavro_oqa
from _kavro_oqa import Market
from sdk_helpers import OUTCOME_UNKNOWN

APPLY_HEADER = '{"_intf":"ICPXBF","_oprn":"VetXBFTXORD","_requestID":"%s"}'
QUERY_HEADER = '{"_intf":"ICPXBF","_oprn":"LetXBFTXORD","_requestID":"%s"}'
COMMON = {"_json": 1, "clerk": "32800", "comp": "6460", "domn": "1", "sbdm": "0", "sett": "26"}


def compact(params):
    return json.dumps({k: params[k] for k in sorted(params, key=lambda k: k.encode())}, separators=(",", ":"),
                      ensure_ascii=False)


def last_frame(gateway, oprn):
    return gateway.frames(oprn=oprn)[-1]


def test_reserve_and_transfer_then_read_each_back(trader, gateway):
    stock, account = trader.stock, trader.account
    gateway.holdings("6460", "26", {"2330": 5000, "2881": 1000})

    first = stock.reserve_cash(account, 50000)
    assert (first.is_success, first.message) == (True, None), first.message
    cash = first.data
    assert type(cash).__name__ == "ReserveCashRecord"
    assert (cash.branch_no, cash.account, cash.currency, cash.amount, cash.status) == ("6460", "26", "TWD", 50000, 10)
    assert stock.reserve_cash(account, 20000).is_success
    summary = stock.query_reserves(account).data
    assert type(summary).__name__ == "ReserveCashSummary"  # one summary, never a list
    assert (summary.branch_no, summary.account, summary.currency, summary.reserved_amount, summary.returned_amount,
            summary.ordered_amount) == ("6460", "26", "TWD", 70000, 0, 0)

    reserved = stock.reserve_stock(account, "2330", 2000).data
    assert type(reserved).__name__ == "ReserveStockRecord"
    assert (reserved.stock_no, reserved.reserved_share) == ("2330", 2000)
    assert stock.reserve_stock(account, "2330", 1500).is_success  # odd lots only warn
    [item] = stock.query_reserved_stocks(account).data
    assert type(item).__name__ == "ReserveStockItem"
    assert (item.stock_no, item.market, item.reserved_share) == ("2330", Market.Taiex, 3500)

    before = {i.stock_no: i.available_share for i in stock.query_transfer_inventory(account).data}
    assert before == {"2330": 5000, "2881": 1000}
    moved = stock.transfer_stock(account, "6461", "98765", "2330", 3000)
    assert moved.is_success, moved.message
    record = moved.data
    assert type(record).__name__ == "TransferRecord"
    assert (record.stock_no, record.quantity, record.target_branch_no, record.target_account, record.status) == (
        "2330", 3000, "6461", "98765", 10)
    frame = last_frame(gateway, "VetXBFTXORD")
    assert (frame["params"]["op_b"], frame["params"]["op_a"]) == ("6461", "98765")
    after = stock.query_transfer_inventory(account).data
    assert [(i.stock_no, i.market, i.available_share) for i in after] == [
        ("2330", Market.Taiex, 2000), ("2881", Market.Taiex, 1000)]

    # More than is left: the gateway refuses and nothing moves.
    refused = stock.transfer_stock(account, "6461", "98765", "2330", 3000)
    assert (refused.is_success, refused.message, refused.data) == (False, "可匯撥股數不足", None)
    [transfer] = stock.query_transfers(account).data
    assert (transfer.seq_no, transfer.stock_no, transfer.quantity) == (record.seq_no, "2330", 3000)
    assert stock.query_transfers(account, stock_no="2881").data == []
    assert stock.query_transfers(account, None, None, "2330").data[0].target_account == "98765"


# (method, call, header, parameters of the frame besides COMMON)
REQUESTS = [
    ("reserve_cash", lambda s, a: s.reserve_cash(a, 1), APPLY_HEADER,
     {"_form": "100", "lino": "100", "symb": "TWD", "txsh": "1"}),
    ("query_reserves", lambda s, a: s.query_reserves(a), QUERY_HEADER, {"_form": "100", "_oxtz": "120"}),
    ("reserve_stock", lambda s, a: s.reserve_stock(account=a, stock_no="2330", quantity=1500), APPLY_HEADER,
     {"_form": "110", "lino": "100", "symb": "2330", "txsh": "1500"}),
    ("query_reserved_stocks", lambda s, a: s.query_reserved_stocks(a), QUERY_HEADER, {"_form": "110"}),
    ("query_transfer_inventory", lambda s, a: s.query_transfer_inventory(a), QUERY_HEADER,
     {"_form": "120", "_oxtz": "120"}),
    ("transfer_stock", lambda s, a: s.transfer_stock(a, target_branch_no="6461", target_account="98765",
                                                     stock_no="2330", quantity=1000), APPLY_HEADER,
     {"_form": "120", "op_a": "98765", "op_b": "6461", "symb": "2330", "txsh": "1000"}),
    ("query_transfers", lambda s, a: s.query_transfers(a), QUERY_HEADER, {"_form": "120", "_oxtz": "0"}),
    ("query_transfers", lambda s, a: s.query_transfers(a, end_date="2024/01/31", start_date="20240201"),
     QUERY_HEADER, {"_form": "120", "_oxtz": "0", "date": "20240201", "rtdt": "2024/01/31"}),
]


@pytest.mark.parametrize("method, call, header, params", REQUESTS, ids=[r[0] for r in REQUESTS])
def test_each_method_sends_its_frame(trader, gateway, method, call, header, params):
    gateway.holdings("6460", "26", {"2330": 1000})
    result = call(trader.stock, trader.account)
    assert result.is_success, result.message
    frame = gateway.frames()[-1]
    assert frame["data"] == ((header % frame["request_id"]) + compact(dict(COMMON, **params))).encode()


CLOSED = "Unable to make method calls because underlying connection is closed"


# A reservation or transfer that reached the gateway may have been carried out although the connection
# ended before the answer: it says so as an order does. A query cut off the same way can simply be asked again
# and keeps the plain text. Once the connection is gone the next request never leaves, and its text says that
# nothing was sent (the plain text, or the refusal of a logged-out SDK once the end has been handled).
ONE_OF_EACH = list({r[0]: r for r in REQUESTS}.values())


@pytest.mark.parametrize("method, call, header", [r[:3] for r in ONE_OF_EACH], ids=[r[0] for r in ONE_OF_EACH])
def test_a_request_cut_off_after_it_left_says_whether_it_may_have_been_carried_out(trader, gateway, method, call,
                                                                                   header):
    moves = header == APPLY_HEADER
    oprn, cut_off = ("VetXBFTXORD", OUTCOME_UNKNOWN) if moves else ("LetXBFTXORD", CLOSED)
    gateway.reply(oprn, count=1, withhold=True, then="reset")
    result = call(trader.stock, trader.account)
    assert (result.is_success, result.message, result.data) == (False, cut_off, None)
    result = call(trader.stock, trader.account)
    assert (result.is_success, result.data) == (False, None) and result.message in (CLOSED, "Not Login Error")
    assert len(gateway.frames(oprn=oprn)) == 1


@pytest.mark.parametrize("call, message", [
    (lambda s, a: s.reserve_cash(a, 0), "預繳金額必須大於 0，收到 0"),
    (lambda s, a: s.reserve_stock(a, "2330", 0), "圈券股數必須大於 0，收到 0"),
    (lambda s, a: s.transfer_stock(a, "6461", "98765", "2330", -5), "匯撥股數必須大於 0，收到 -5"),
])
def test_refused_amounts_and_quantities_send_nothing(trader, gateway, call, message):
    result = call(trader.stock, trader.account)
    assert (result.is_success, result.message, result.data) == (False, message, None)
    # The account check still comes first.
    assert call(trader.stock, trader.futopt_account).message == "帳號類別錯誤"
    assert gateway.frames(oprn="VetXBFTXORD") == []


@pytest.mark.parametrize("call, error, text", [
    (lambda s, a: s.reserve_cash(a, 2**63), OverflowError, None),
    (lambda s, a: s.reserve_cash(a, 100.0), TypeError,
     "argument 'amount': 'float' object cannot be interpreted as an integer"),
    (lambda s, a: s.reserve_stock(a, 2330, 1000), TypeError,
     "argument 'stock_no': 'int' object cannot be converted to 'PyString'"),
    (lambda s, a: s.transfer_stock(a, "6461", "98765", "2330"), TypeError,
     "Stock.transfer_stock() missing 1 required positional argument: 'quantity'"),
    (lambda s, a: s.query_transfers(a, 20240101), TypeError,
     "argument 'start_date': 'int' object cannot be converted to 'PyString'"),
    (lambda s, a: s.query_reserves("26"), TypeError,
     "argument 'account': 'str' object cannot be converted to 'Account'"),
])
def test_argument_errors_raise_before_anything_is_sent(trader, gateway, call, error, text):
    with pytest.raises(error) as raised:
        call(trader.stock, trader.account)
    if text is not None:
        assert str(raised.value) == text
    assert gateway.frames(oprn="VetXBFTXORD") == gateway.frames(oprn="LetXBFTXORD") == []


def test_unreadable_replies_and_gateway_errors_become_failed_results(trader, gateway):
    stock, account = trader.stock, trader.account
    gateway.reply("VetXBFTXORD", count=1, status={}, body={"XBFTXORDS": {"symb": "2330", "txsh": 1000.5}})
    assert stock.reserve_stock(account, "2330", 1000).message == (
        "回傳格式解析失敗: 原因 invalid type: floating point `1000.5`, expected i64 請洽所屬營業員")
    gateway.reply("VetXBFTXORD", count=1, status={})
    assert stock.reserve_cash(account, 1).message == "查無資料"
    gateway.reply("LetXBFTXORD", count=1, status={}, body={"XBFTXORDS": {"XBFTXORDS": [{"symb": "1", "mark": None}]}})
    assert stock.query_transfer_inventory(account).message == (
        "回傳格式解析失敗: 原因 invalid type: null, expected string or map 請洽所屬營業員")
    gateway.reply("LetXBFTXORD", count=1, status={"code": 1, "erro": "-2200", "cause": "查無匯撥紀錄"})
    result = stock.query_transfers(account)
    assert (result.is_success, result.message, result.data) == (False, "查無匯撥紀錄", None)


def test_result_classes(trader, gateway):
    stock, account = trader.stock, trader.account
    gateway.reply("LetXBFTXORD", count=1, status={},
                  body={"XBFTXORDS": {"XBFTXORDS": {"symb": "2330\"", "mark": "TAISDAQ", "txsh": 3000}}})
    [item] = stock.query_reserved_stocks(account).data
    assert repr(item) == str(item) == (
        'ReserveStockItem {\n    stock_no: "2330\\"",\n    market: Taisdaq,\n    reserved_share: 3000,\n}')
    assert item.market == Market.Taisdaq and item.market is not item.market
    with pytest.raises(AttributeError):
        item.reserved_share = 1
    with pytest.raises(TypeError, match="^No constructor defined$"):
        type(item)()

    cash = stock.reserve_cash(account, 10).data
    with pytest.raises(AttributeError):
        cash.date = "20250101"
    assert repr(cash).splitlines()[0] == "ReserveCashRecord {" and "    amount: 10,\n    status: 10,\n}" in repr(cash)
    docs = {name: getattr(type(stock.query_reserves(account).data), name).__doc__ for name in
            ("branch_no", "currency", "reserved_amount", "returned_amount", "ordered_amount")}
    assert docs == {"branch_no": None, "currency": "幣別（`symb`），實測固定 TWD", "reserved_amount": "預收金額（`txsh`）",
                    "returned_amount": "返還金額（`txks`）", "ordered_amount": "已委託金額（`txxs`）"}
    assert "txst" in type(cash).status.__doc__ and "90" in type(cash).status.__doc__
    gateway.holdings("6460", "26", {"2330": 1000})
    record = stock.transfer_stock(account, "6461", "98765", "2330", 1000).data
    assert "ReserveCashRecord.status" in type(record).status.__doc__
    for name in ("ReserveCashRecord", "ReserveCashSummary", "ReserveStockRecord", "ReserveStockItem",
                 "TransferRecord", "TransferInventoryItem"):
        assert not hasattr(_kavro_oqa, name)


SIGNATURES = {
    "reserve_cash": ("($self, account, amount)", "圈款（預繳）申請。amount 為新台幣金額。"),
    "query_reserves": ("($self, account)", "圈款（預繳）紀錄查詢。"),
    "reserve_stock": ("($self, account, stock_no, quantity)",
                      "圈券申請。quantity 為「股」（與 place_order / transfer_stock 一致）。"),
    "query_reserved_stocks": ("($self, account)", None),
    "query_transfer_inventory": ("($self, account)", "匯撥可用庫存查詢（_oxtz=120）。"),
    "transfer_stock": ("($self, account, target_branch_no, target_account, stock_no, quantity)",
                       "匯撥申請。quantity 為「股」（與 place_order / reserve_stock 一致）。\n"
                       "不收 market：市場別由後端自 stock_no 自解（同下單心智模型）。"),
    "query_transfers": ("($self, account, start_date=None, end_date=None, stock_no=None)",
                        "匯撥紀錄查詢（_oxtz=0）。start_date / end_date / stock_no 為選填過濾條件。"),
}


def test_signatures_documentation_and_table_order(trader):
    cls = type(trader.stock)
    for name, (signature, doc) in SIGNATURES.items():
        method = getattr(cls, name)
        assert method.__text_signature__ == signature, name
        if doc is not None:
            assert method.__doc__ == doc, name
    assert len(cls.query_reserved_stocks.__doc__.splitlines()) == 2
    names = [n for n in cls.__dict__ if not n.startswith("__")]
    assert names[-len(SIGNATURES):] == list(SIGNATURES)
