"""Time-slice and day-trade condition orders from Python: Stock.time_slice_order and
Futopt.time_slice_order, Stock.single_condition_day_trade and multi_condition_day_trade placed
through the fake gateway, which checks their signatures (frames byte for byte, GUIDs read back),
their refusals as failed results and their argument kinds; then found by the smart-order queries and
cancelled."""
import datetime
import json

import pytest

from _kavro_oqa import (BSAction, ConditionDayTrade, ConditionOrderType, ConditionPriceType, FutOptConditionMarketType,
                        FutOptConditionOrder, FutOptConditionOrderType, FutOptConditionPriceType, FutOptTPSLWrapper,
                        SplitDescription, StopSign, TimeInForce, TimeSliceOrderType, TPSLOrder, TPSLWrapper)
from sdk_helpers import (SMART_HEADER, condition, condition_order, days_ahead, signed_params, smart_content, smart_frames,
                         sorted_text)


def exchange_today():
    """The trading day of the day-trade orders: the date at UTC+8."""
    now = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=8)
    return now.date().strftime("%Y/%m/%d")


def record(pki, **fields):
    out = {"autoCancelMark": "", "endTime": "", "subscribeCh": "32802", "subscribeUser": pki.personal_id}
    out.update(fields)
    return out


def closing(price="590", price_type=ConditionPriceType.Limit, auto_cancel=True):
    return ConditionDayTrade("132000", auto_cancel, price_type, price=price)


def test_time_slice_orders_signed_byte_for_byte(trader, gateway, pki):
    start, end = days_ahead(0), days_ahead(180)
    description = SplitDescription(TimeSliceOrderType.Type2, 30, 2000, "093000", total_quantity=10000,
                                   end_time="133000")
    result = trader.stock.time_slice_order(trader.account, days_ahead(0, "%Y%m%d"), end, StopSign.Full, description,
                                           condition_order())
    assert result.is_success, result.message
    futopt_order = FutOptConditionOrder(BSAction.Sell, "TXO20000F6", FutOptConditionMarketType.OptionNight,
                                        FutOptConditionPriceType.Market, TimeInForce.IOC,
                                        FutOptConditionOrderType.Close, lot=3)
    night = trader.futopt.time_slice_order(trader.futopt_account, start, days_ahead(1), StopSign.UntilEnd,
                                           SplitDescription(TimeSliceOrderType.Type6, 60, 3, "100000",
                                                            end_time="120000"), futopt_order)
    assert night.is_success, night.message

    frames = smart_frames(gateway, 2)
    assert all(f["verify_error"] is None for f in frames)
    assert [result.data.guid, night.data.guid] == [f"fake-guid-{f['seq']}" for f in frames]
    request = {"pso": {
        "Description": {"endTime": "133000", "interval": 30, "method": "46", "singleQuantity": 2,
                        "startTime": "093000", "totalQuantity": 10},
        "po": record(pki, endDate=end, orderKindNo="1303", orderLevel="0", sc1="N,TIME,TT,093000,1",
                     si1=smart_content(pki), stDate=start, stopSign="F")}}
    params = {"_json": 1, "domn": "1", "request": sorted_text(request), "sbdm": "0", "webapi": "SplitSmartOrder"}
    assert frames[0]["text"] == SMART_HEADER % frames[0]["request_id"] + signed_params(params, pki.user_key,
                                                                                   pki.user_serial)
    # Lots are sent as given; the methods from Type4 on start with the session and send a total of 0.
    assert (frames[1]["params"]["lino"], frames[1]["params"]["domn"]) == ("32", "2")
    pso = json.loads(frames[1]["params"]["request"])["pso"]
    assert pso["Description"] == {"endTime": "120000", "interval": 60, "method": "18", "singleQuantity": 3,
                                  "startTime": "100000", "totalQuantity": 0}
    assert (pso["po"]["orderKindNo"], pso["po"]["sc1"], pso["po"]["stopSign"]) == ("3303", "N,TIME,TT,091000,1", "N")


def test_day_trade_order_signed_byte_for_byte(trader, gateway, pki):
    result = trader.stock.single_condition_day_trade(trader.account, StopSign.Partial, "133000", condition(),
                                                     condition_order(), closing(), fix_session=True)
    assert result.is_success, result.message
    frame = smart_frames(gateway, 1)[0]
    assert frame["verify_error"] is None and result.data.guid == f"fake-guid-{frame['seq']}"
    today = exchange_today()
    exit_content = smart_content(pki, buySell="S", offsetType="0", price=59000)
    request = {
        "sO_DT": record(pki, endDate=today, orderKindNo="1309", orderLevel="2", sc1="N,TIME,TT,132000,1",
                        si1=exit_content, stDate=today, stopSign="F"),
        "sO_DTF": record(pki, endDate=today, orderKindNo="1309", orderLevel="3", sc1="N,TIME,TT,134000,1",
                         si1=dict(exit_content, price=0, priceMark="A"), stDate=today, stopSign="F"),
        "sO_P": record(pki, autoCancelMark="Y", endDate=today, endTime="133000", orderKindNo="1309",
                       orderLevel="0", sc1="T,2330,MP,58000,1", si1=smart_content(pki), stDate=today, stopSign="P"),
    }
    params = {"_json": 1, "domn": "1", "request": sorted_text(request), "sbdm": "0", "webapi": "SubscribeDT"}
    assert frame["text"] == SMART_HEADER % frame["request_id"] + signed_params(params, pki.user_key, pki.user_serial)


def test_day_trade_forms_children_and_fixed_session(trader, gateway):
    stock, account = trader.stock, trader.account
    wrapper = TPSLWrapper(StopSign.Partial, end_date=days_ahead(40, "%Y%m%d"),
                          sl=TPSLOrder("550", TimeInForce.ROD, ConditionPriceType.Market, ConditionOrderType.Stock))
    market_close = closing(price=None, price_type=ConditionPriceType.Market, auto_cancel=False)
    calls = [
        lambda: stock.single_condition_day_trade(account, StopSign.Full, "133000", condition(), condition_order(),
                                                 market_close),
        lambda: stock.multi_condition_day_trade(account, StopSign.Full, "133000", [condition()], condition_order(),
                                                market_close, None, False),
        lambda: stock.multi_condition_day_trade(account, StopSign.Full, "133000", (condition(), condition("2317")),
                                                condition_order(), market_close, child_info=wrapper, fix_session=True),
    ]
    for call in calls:
        result = call()
        assert result.is_success, result.message
    frames = smart_frames(gateway, 3)
    assert all(f["verify_error"] is None and f["params"]["webapi"] == "SubscribeDT" for f in frames)
    # The single form, the multi form with one condition and fix_session False send the same request.
    assert frames[0]["params"]["request"] == frames[1]["params"]["request"]
    assert sorted(json.loads(frames[0]["params"]["request"])) == ["sO_DT", "sO_P"]
    parts = json.loads(frames[2]["params"]["request"])
    assert sorted(parts) == ["sO_C", "sO_DT", "sO_DTF", "sO_P"]
    today = exchange_today()
    assert (parts["sO_C"]["stDate"], parts["sO_C"]["endDate"], parts["sO_C"]["stopSign"]) == (
        today, days_ahead(40), "P")
    assert parts["sO_P"]["sc1"] == "T,2330,MP,58000,1;T,2317,MP,58000,1"
    assert (parts["sO_P"]["autoCancelMark"], parts["sO_DT"]["si1"]["priceMark"]) == ("N", "1")


def test_refusals_come_back_as_failed_results(trader, gateway):
    stock, futopt = trader.stock, trader.futopt
    start = days_ahead(0)

    def slice_(single=1000, interval=30, **kw):
        return SplitDescription(TimeSliceOrderType.Type1, interval, single, "093000", **kw)

    cases = [
        (lambda: stock.time_slice_order(trader.account, start, days_ahead(1), StopSign.Full, slice_(999),
                                        condition_order()), "Quantity must be multiply of 1000, input is 999"),
        (lambda: stock.time_slice_order(trader.account, start, days_ahead(1), StopSign.Full,
                                        slice_(end_time="133000"), condition_order()),
         "Parameter end_time error, please check document"),
        (lambda: stock.time_slice_order(trader.account, start, days_ahead(181), StopSign.Full, slice_(),
                                        condition_order()),
         "Time Slice Order condition orders only support 180-day validity period."),
        (lambda: stock.time_slice_order(trader.account, start, days_ahead(1), StopSign.Full, slice_(interval=-30),
                                        condition_order()), "Parameter interval error, please check document"),
        (lambda: stock.time_slice_order(trader.account, start, days_ahead(1), StopSign.Full, slice_(-1000),
                                        condition_order()), "Quantity must >= 1, input is -1000"),
        (lambda: stock.time_slice_order(trader.account, start, days_ahead(1), StopSign.Full,
                                        slice_(total_quantity=-5000), condition_order()),
         "Quantity must >= 1, input is -5000"),
        (lambda: stock.time_slice_order(trader.account, start, days_ahead(1), StopSign.Full, slice_(),
                                        condition_order(price="21474836.48")),
         "Price should be numbers with up to 2 decimal places, input is 21474836.48"),
        (lambda: stock.multi_condition_day_trade(trader.account, StopSign.Full, "133000", [], condition_order(),
                                                 closing()), "Parameter conditions error, please check document"),
        (lambda: stock.single_condition_day_trade(trader.account, StopSign.Full, "133000", condition(),
                                                  condition_order(), closing(price="58000000")),
         "Price should be numbers with up to 2 decimal places, input is 58000000"),
        (lambda: futopt.time_slice_order(trader.account, start, days_ahead(1), StopSign.Full, slice_(),
                                         FutOptConditionOrder(BSAction.Buy, "TXFF6", FutOptConditionMarketType.Future,
                                                              FutOptConditionPriceType.Market, TimeInForce.ROD,
                                                              FutOptConditionOrderType.New, lot=1)),
         "帳號類別錯誤"),
        (lambda: stock.single_condition_day_trade(trader.futopt_account, StopSign.Full, "133000", condition(),
                                                  condition_order(), closing()), "帳號類別錯誤"),
        (lambda: stock.single_condition_day_trade(trader.account, StopSign.Full, "133000", condition(),
                                                  condition_order(), closing(price=None)), "Must Provide Price"),
        (lambda: stock.single_condition_day_trade(trader.account, StopSign.Full, "133000", condition(),
                                                  condition_order(),
                                                  ConditionDayTrade("13,2000", True, ConditionPriceType.Market)),
         "Parameter day_trade_end_time error, please check document"),
        (lambda: stock.single_condition_day_trade(trader.account, StopSign.Full, "133000", condition(),
                                                  condition_order(), closing(),
                                                  TPSLWrapper(StopSign.Full, end_date="2025-01-31",
                                                              sl=TPSLOrder("550", TimeInForce.ROD,
                                                                           ConditionPriceType.Market,
                                                                           ConditionOrderType.Stock))),
         "日期格式錯誤"),
    ]
    for call, message in cases:
        result = call()
        assert (result.is_success, result.message, result.data) == (False, message, None)
    assert gateway.frames(oprn="AtxXBFTXORD") == []


def test_wrong_argument_kinds_raise_before_anything_is_sent(trader, gateway):
    stock, account = trader.stock, trader.account
    cases = [
        (lambda: stock.single_condition_day_trade(account, StopSign.Full, "133000", condition(), condition_order(),
                                                  closing(), fix_session=1), "argument 'fix_session'"),
        (lambda: stock.single_condition_day_trade(account, StopSign.Full, "133000", condition(), condition_order(),
                                                  condition_order()),
         "argument 'day_trade': 'ConditionOrder' object cannot be converted to 'ConditionDayTrade'"),
        (lambda: stock.single_condition_day_trade(account, StopSign.Full, "133000", condition(), condition_order(),
                                                  closing(), FutOptTPSLWrapper(StopSign.Full)),
         "argument 'child_info'"),
        (lambda: stock.multi_condition_day_trade(account, StopSign.Full, "133000", "2330", condition_order(), closing()),
         "Can't extract `str` to `Vec`"),
        (lambda: stock.time_slice_order(account, "20250101", "20250102", StopSign.Full, closing(), condition_order()),
         "argument 'split_description'"),
    ]
    for call, text_ in cases:
        with pytest.raises(TypeError, match=text_):
            call()
    assert stock.time_slice_order.__text_signature__ == (
        "($self, account, start_date, end_date, stop_sign, split_description, order)")
    assert trader.futopt.time_slice_order.__text_signature__ == stock.time_slice_order.__text_signature__
    assert stock.single_condition_day_trade.__text_signature__ == (
        "($self, account, stop_sign, end_time, condition, order, day_trade, child_info=None, fix_session=None)")
    assert stock.multi_condition_day_trade.__text_signature__ == (
        "($self, account, stop_sign, end_time, conditions, order, day_trade, child_info=None, fix_session=None)")
    assert gateway.frames(oprn="AtxXBFTXORD") == []


def test_placed_orders_found_by_their_queries_and_cancelled(trader, gateway):
    stock, account = trader.stock, trader.account
    sliced = stock.time_slice_order(account, days_ahead(0), days_ahead(5), StopSign.Full,
                                    SplitDescription(TimeSliceOrderType.Type1, 30, 1000, "093000"), condition_order())
    day_trade = stock.single_condition_day_trade(account, StopSign.Full, "133000", condition(), condition_order(),
                                                 closing())
    assert sliced.is_success and day_trade.is_success
    by_id = stock.get_condition_order_by_id(account, sliced.data.guid)
    assert by_id.is_success, by_id.message
    batch_no = by_id.data[0].batch_no
    by_batch = stock.get_time_slice_order(account, batch_no)
    assert [(d.guid, d.condition_content) for d in by_batch.data] == [(sliced.data.guid, "N,TIME,TT,093000,1")]
    found = stock.get_condition_daytrade_by_id(account, day_trade.data.guid)
    assert [d.guid for d in found.data] == [day_trade.data.guid]
    for guid in (sliced.data.guid, day_trade.data.guid):
        assert stock.cancel_condition_orders(account, guid).data == "刪單成功"
    assert stock.get_condition_order(account).data == []
