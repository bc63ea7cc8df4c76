"""Reading back and cancelling conditional orders from Python: an order placed through the fake
gateway is found by the queries of Stock and Futopt, as ConditionDetail objects, and cancelled by
a signed command; the classes of the entries, the methods' signatures and argument kinds, and the
refusals that come back as failed results."""
import json

import pytest

from _kavro_oqa import (BSAction, ConditionStatus, FutOptConditionMarketType, FutOptConditionOrder,
                        FutOptConditionOrderType, FutOptConditionPriceType, FutOptMarketType, HistoryStatus, StopSign,
                        TimeInForce, TPSLWrapper)
from golden import golden_reply
from sdk_helpers import condition, condition_order, days_ahead, futopt_trail, signed_params, stock_trail, take_profit

QUERY = "GetXBFTXOrd"
COMMAND = "AtxXBFTXORD"


def inner(frame):
    return json.loads(frame["params"]["request"])


def place_with_take_profit(trader):
    wrapper = TPSLWrapper(StopSign.Full, tp=take_profit())
    placed = trader.stock.single_condition(trader.account, days_ahead(0), days_ahead(5), StopSign.Full, condition(),
                                           condition_order(), wrapper)
    assert placed.is_success, placed.message
    return placed.data.guid


def test_stock_order_found_and_cancelled(trader, gateway, pki):
    stock, account = trader.stock, trader.account
    guid = place_with_take_profit(trader)

    found = stock.get_condition_order(account)
    assert found.is_success, found.message
    assert isinstance(found.data, list) and len(found.data) == 1
    detail = found.data[0]
    assert type(detail).__name__ == "ConditionDetail"
    assert (detail.guid, detail.account, detail.symbol, detail.status) == (guid, account.account, "2330", "洗價中")
    assert (detail.condition_content, detail.parent_guid, detail.error_message) == ("T,2330,MP,58000,1", None, None)
    assert detail.TPSLCount == "1"
    first, second = detail.TPSLRecord, detail.TPSLRecord
    assert first is not second and first[0] is not second[0] and repr(first[0]) == repr(second[0])
    assert (type(first[0]).__name__, first[0].guid, first[0].condition_price) == ("ParentChildRecord", None, "60000")
    assert detail.detail_records == []
    text = repr(detail)
    assert text == str(detail) and text.startswith("ConditionDetail {\n    guid: ")
    assert "    detail_records: [],\n" in text and "\n    TPSLRecord: [\n        ParentChildRecord {\n" in text
    assert text.endswith("        },\n    ],\n}")
    query = gateway.frames(oprn=QUERY)[-1]
    assert query["header"]["_intf"] == "LTWVESQAL" and not any(k in query["params"] for k in ("_sigs", "_sign"))
    assert (query["params"]["webapi"], inner(query)["marketType"]) == ("QCT01", "T")

    by_id = stock.get_condition_order_by_id(account, guid)
    assert by_id.is_success and [d.guid for d in by_id.data] == [guid]
    assert stock.get_condition_daytrade_by_id(account, guid).data[0].guid == guid
    assert stock.get_condition_order(account, ConditionStatus.Type3).is_success
    assert gateway.frames(oprn=QUERY)[-1]["params"]["webapi"] == "QCT03"

    cancelled = stock.cancel_condition_orders(account, guid)
    assert (cancelled.is_success, cancelled.message, cancelled.data) == (True, None, "刪單成功")
    frame = gateway.frames(oprn=COMMAND)[-1]
    assert frame["verify_error"] is None
    request = json.dumps({"cancelCH": "32802", "cancelUser": pki.personal_id, "guid": guid}, separators=(",", ":"))
    params = {"_json": 1, "domn": "1", "request": request, "sbdm": "0", "webapi": "CancelSubScribe"}
    assert frame["text"] == ('{"_intf":"LTWVESQAL","_oprn":"AtxXBFTXORD","_requestID":"%s"}' % frame["request_id"]
                             + signed_params(params, pki.user_key, pki.user_serial))

    assert stock.get_condition_order(account).data == []
    history = stock.get_condition_history(account, days_ahead(-30, "%Y%m%d"), days_ahead(0), HistoryStatus.Type6)
    assert [(d.guid, d.status) for d in history.data] == [(guid, "已取消")]
    query = gateway.frames(oprn=QUERY)[-1]
    assert (query["params"]["webapi"], inner(query)["stDate"]) == ("QCH06", days_ahead(-30))
    again = stock.cancel_condition_orders(account, guid)
    assert (again.is_success, again.message, again.data) == (False, "此筆智慧單已取消", None)


def test_futopt_queries_name_their_market(trader, gateway):
    futopt, account = trader.futopt, trader.futopt_account
    order = FutOptConditionOrder(BSAction.Buy, "TXFF6", FutOptConditionMarketType.Future,
                                 FutOptConditionPriceType.Limit, TimeInForce.ROD, FutOptConditionOrderType.New,
                                 lot=1, price="20000")
    placed = futopt.single_condition(account, days_ahead(0), days_ahead(1), StopSign.Full,
                                     condition("TXFF6", "20000"), order)
    assert placed.is_success, placed.message
    guid = placed.data.guid

    found = futopt.get_condition_order(account)  # Future when no market is given
    assert [d.guid for d in found.data] == [guid]
    frame = gateway.frames(oprn=QUERY)[-1]
    assert (frame["params"]["domn"], "lino" in frame["params"], inner(frame)["marketType"]) == ("2", False, "F")
    assert futopt.get_condition_order(account, None, ConditionStatus.Type3).is_success
    assert gateway.frames(oprn=QUERY)[-1]["params"]["webapi"] == "QCT03"
    assert futopt.get_condition_order_by_id(account, guid, FutOptConditionMarketType.OptionNight).data[0].guid == guid
    assert gateway.frames(oprn=QUERY)[-1]["params"]["lino"] == "32"
    assert futopt.get_condition_history(account, days_ahead(0), days_ahead(0)).data[0].guid == guid
    assert inner(gateway.frames(oprn=QUERY)[-1])["marketType"] == "F"

    cancelled = futopt.cancel_condition_orders(account, guid)
    assert cancelled.is_success and cancelled.data == "刪單成功"
    frame = gateway.frames(oprn=COMMAND)[-1]
    assert frame["verify_error"] is None and frame["params"]["domn"] == "2"
    assert futopt.get_condition_order(account).data == []


def test_trailing_orders_found_and_cancelled(trader, gateway):
    stock, futopt = trader.stock, trader.futopt
    placed = stock.trail_profit(trader.account, days_ahead(0), days_ahead(5), StopSign.Full, stock_trail())
    assert placed.is_success, placed.message
    guid = placed.data.guid
    assert [d.guid for d in stock.get_trail_order(trader.account).data] == [guid]
    frame = gateway.frames(oprn=QUERY)[-1]
    assert (frame["params"]["webapi"], inner(frame)["orderKindNo"], inner(frame)["marketType"]) == (
        "QMT01", "1308", "T")
    assert stock.get_condition_order(trader.account).data == []  # trailing orders are listed apart

    night = futopt.trail_profit(trader.futopt_account, days_ahead(0), days_ahead(0), StopSign.Full, futopt_trail())
    assert night.is_success, night.message
    found = futopt.get_trail_order(trader.futopt_account, FutOptConditionMarketType.OptionNight)
    assert [(d.guid, d.symbol) for d in found.data] == [(night.data.guid, "TXO20000F6")]
    frame = gateway.frames(oprn=QUERY)[-1]
    assert (frame["params"]["lino"], inner(frame)["orderKindNo"], inner(frame)["marketType"]) == ("32", "2305", "P")

    assert stock.cancel_condition_orders(trader.account, guid).data == "刪單成功"
    assert stock.get_trail_order(trader.account).data == []
    history = stock.get_trail_history(trader.account, days_ahead(-1, "%Y%m%d"), days_ahead(0))
    assert [(d.guid, d.status) for d in history.data] == [(guid, "已取消")]
    assert gateway.frames(oprn=QUERY)[-1]["params"]["webapi"] == "QMH01"
    assert futopt.get_trail_history(trader.futopt_account, "20250101", "20250102").is_success
    assert inner(gateway.frames(oprn=QUERY)[-1])["marketType"] == "F"


def test_by_id_and_batch_keep_the_callers_account(trader, gateway):
    assert trader.stock.get_time_slice_order(trader.account, "none").data == []
    assert gateway.frames(oprn=QUERY)[-1]["params"]["webapi"] == "QByBatchNo"
    assert trader.futopt.get_time_slice_order(trader.futopt_account, "none").is_success
    guid = place_with_take_profit(trader)
    assert trader.futopt.get_condition_order_by_id(trader.futopt_account, guid).data == []
    assert [d.guid for d in trader.stock.get_condition_order_by_id(trader.account, guid).data] == [guid]


def test_service_entry_read_as_sent(trader, gateway):
    body = golden_reply("contract/condition_detail")
    other = dict(body["RESPONSE"]["responses"][0], acno="27", guid="g-2")
    body["RESPONSE"]["responses"].insert(0, other)
    gateway.reply(QUERY, count=2, status={}, body=body)
    everything = trader.stock.get_condition_order(trader.account).data
    assert [d.guid for d in everything] == ["g-2", "g-1"]  # the service's list as it came
    [detail] = trader.stock.get_condition_order_by_id(trader.account, "g-1").data  # the account's only
    assert (detail.condition_type, detail.parent_guid, detail.error_message, detail.TPSLCount) == (
        "1301", None, None, "7")
    [line] = detail.TPSLRecord
    assert (line.guid, line.account, line.condition_content, line.status, line.error_message) == (
        None, "26", "成交價>=600", "洗價中", "")


def test_refusals_are_failed_results(trader, gateway):
    stock, futopt = trader.stock, trader.futopt
    before = len(gateway.frames(oprn=QUERY))
    cases = [
        (lambda: stock.get_condition_history(trader.account, "2025-01-01", "20250102"), "日期格式錯誤"),
        (lambda: futopt.get_trail_history(trader.futopt_account, "20250101", "2025-01-02"), "日期格式錯誤"),
        (lambda: stock.get_condition_order(trader.futopt_account), "帳號類別錯誤"),
        (lambda: futopt.get_trail_order(trader.account), "帳號類別錯誤"),
    ]
    for call, message in cases:
        assert (lambda r: (r.is_success, r.message, r.data))(call()) == (False, message, None)
    assert len(gateway.frames(oprn=QUERY)) == before
    missing = stock.cancel_condition_orders(trader.account, "no-such-guid")
    assert (missing.is_success, missing.message) == (False, "查無此筆智慧單")
    gateway.reply(QUERY, count=1, status={}, body={
        "RESPONSE": {"reply": {"replyCode": "9", "advisory": "系統忙碌"}, "responses": []}})
    assert stock.get_condition_order(trader.account).message == "系統忙碌"


def test_classes_and_signatures(trader):
    stock, futopt = trader.stock, trader.futopt
    signatures = {
        stock.get_time_slice_order: "($self, account, batch_no)",
        stock.get_condition_history: "($self, account, start_date, end_date, history_type=None)",
        stock.get_condition_order: "($self, account, condition_status=None)",
        stock.cancel_condition_orders: "($self, account, guid)",
        stock.get_condition_order_by_id: "($self, account, guid)",
        stock.get_condition_daytrade_by_id: "($self, account, guid)",
        stock.get_trail_order: "($self, account)",
        stock.get_trail_history: "($self, account, start_date, end_date)",
        futopt.get_time_slice_order: "($self, account, batch_no, market_type=None)",
        futopt.get_condition_history: "($self, account, start_date, end_date, market_type=None, history_type=None)",
        futopt.get_condition_order: "($self, account, market_type=None, condition_status=None)",
        futopt.cancel_condition_orders: "($self, account, guid, market_type=None)",
        futopt.get_condition_order_by_id: "($self, account, guid, market_type=None)",
        futopt.get_trail_order: "($self, account, market_type=None)",
        futopt.get_trail_history: "($self, account, start_date, end_date, market_type=None)",
    }
    for method, signature in signatures.items():
        assert method.__text_signature__ == signature, method.__name__
    assert not hasattr(futopt, "get_condition_daytrade_by_id")
    with pytest.raises(TypeError, match="argument 'market_type'"):
        futopt.get_time_slice_order(trader.futopt_account, "b", FutOptMarketType.Future)
    with pytest.raises(TypeError, match="argument 'condition_status'"):
        stock.get_condition_order(trader.account, HistoryStatus.Type1)
    with pytest.raises(TypeError, match="market_type"):
        stock.get_trail_order(trader.account, market_type=None)


def test_detail_objects_are_read_only(trader):
    place_with_take_profit(trader)
    detail = trader.stock.get_condition_order(trader.account).data[0]
    cls, line_cls = type(detail), type(detail.TPSLRecord[0])
    for c in (cls, line_cls):
        with pytest.raises(TypeError, match="No constructor defined"):
            c()
        with pytest.raises(TypeError):
            type("Sub", (c,), {})
        assert c.__doc__ in (None, "")
    with pytest.raises(AttributeError):
        detail.status = "x"
    with pytest.raises(AttributeError):
        del detail.TPSLRecord[0].status
    import _kavro_oqa
    assert not hasattr(_kavro_oqa, "ConditionDetail") and not hasattr(_kavro_oqa, "ParentChildRecord")
