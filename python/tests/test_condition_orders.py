"""Conditional orders from Python: the seven input classes (constructors, kinds refused, text forms,
copies) and the submissions of Stock and Futopt through the fake gateway, which checks their
signatures: the command frames byte for byte, the GUID read back, and refusals as failed results."""
import json

import pytest

from _kavro_oqa import (BSAction, Condition, ConditionMarketType, ConditionOrder, ConditionOrderType,
                        ConditionPriceType, FutOptConditionMarketType, FutOptConditionOrder, FutOptConditionOrderType,
                        FutOptConditionPriceType, FutOptMarketType, FutOptTPSLOrder, FutOptTPSLWrapper, Operator,
                        StopSign, TimeInForce, TPSLOrder, TPSLWrapper, TradingType, TriggerContent)
from sdk_helpers import (SMART_HEADER, condition, condition_order, days_ahead, signed_params, smart_content, smart_frames,
                         sorted_text, take_profit)


# --- the input classes ---

def test_text_forms():
    assert repr(Condition(TradingType.Reference, "2881", TriggerContent.MatchedPrice, "66", Operator.LessThan)) == (
        'Condition {\n    market_type: Reference,\n    symbol: "2881",\n    trigger: MatchedPrice,\n'
        '    trigger_value: "66",\n    comparison: LessThan,\n}')
    wrapper = TPSLWrapper(StopSign.Full, tp=take_profit(), intraday=True)
    assert str(wrapper) == repr(wrapper) == (
        "TPSLWrapper {\n    stop_sign: Full,\n"
        '    tp: TPSLOrder { time_in_force: ROD, price_type: Limit, order_type: Stock, target_price: "600", '
        'price: "600", trigger: None },\n'
        "    sl: None,\n    end_date: None,\n    intraday: True,\n}")
    assert repr(take_profit()).split("\n") == [
        "TPSLOrder {", "    time_in_force: ROD,", "    price_type: Limit,", "    order_type: Stock,",
        '    target_price: "600",', '    price: "600",', "    trigger: None,", "}"]
    assert "    trigger: BidPrice," in repr(take_profit(trigger=TriggerContent.BidPrice))
    bare = TPSLWrapper(StopSign.Partial, intraday=False).__repr__().split("\n")
    assert len(bare) == 7 and bare[-2] == "    intraday: False," and bare[2:5] == [
        "    tp: None,", "    sl: None,", "    end_date: None,"]
    assert "    price: None," in repr(condition_order(price=None))
    assert '    price: Some(\n        "580",\n    ),' in repr(condition_order())
    futopt = FutOptConditionOrder(BSAction.Sell, "TXFF6", FutOptConditionMarketType.Future,
                                  FutOptConditionPriceType.Market, TimeInForce.IOC, FutOptConditionOrderType.New)
    assert (futopt.lot, futopt.price) == (None, None)
    assert repr(FutOptConditionOrder(BSAction.Sell, "TXFF6", FutOptConditionMarketType.Future,
                                     FutOptConditionPriceType.Limit, TimeInForce.IOC, FutOptConditionOrderType.New,
                                     lot=2)).split("\n")[5:9] == ["    price: None,", "    lot: Some(", "        2,", "    ),"]


@pytest.mark.parametrize("cls,signature", [
    (Condition, "(market_type, symbol, trigger, trigger_value, comparison)"),
    (ConditionOrder, "(buy_sell, symbol, market_type, price_type, time_in_force, order_type, quantity, price=None)"),
    (FutOptConditionOrder,
     "(buy_sell, symbol, market_type, price_type, time_in_force, order_type, lot=None, price=None)"),
    (TPSLOrder, "(target_price, time_in_force, price_type, order_type, price=None, trigger=None)"),
    (FutOptTPSLOrder, "(target_price, time_in_force, price_type, order_type, price=None, trigger=None)"),
    (TPSLWrapper, "(stop_sign, end_date=None, tp=None, sl=None, intraday=None)"),
    (FutOptTPSLWrapper, "(stop_sign, end_date=None, tp=None, sl=None, intraday=None)"),
])
def test_signatures_and_read_only(cls, signature):
    assert cls.__text_signature__ == signature
    assert cls.__doc__ in (None, "")
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_kinds_refused_by_argument():
    cases = [
        (lambda: TPSLWrapper(StopSign.Full, tp=take_profit(cls=FutOptTPSLOrder,
                                                           price_type=FutOptConditionPriceType.Limit,
                                                           order_type=FutOptConditionOrderType.New)),
         "argument 'tp': 'FutOptTPSLOrder' object cannot be converted to 'TPSLOrder'"),
        (lambda: FutOptTPSLWrapper(StopSign.Full, sl=take_profit()),
         "argument 'sl': 'TPSLOrder' object cannot be converted to 'FutOptTPSLOrder'"),
        (lambda: ConditionOrder(BSAction.Buy, "2330", ConditionMarketType.Common, 1, TimeInForce.ROD,
                                ConditionOrderType.Stock, 1000), "argument 'price_type'"),
        (lambda: TPSLWrapper(StopSign.Full, intraday=1), "argument 'intraday'"),
        (lambda: Condition(TradingType.Reference, 2330, TriggerContent.MatchedPrice, "1", Operator.LessThan),
         "argument 'symbol'"),
        (lambda: Condition(TradingType.Reference, "2330", TriggerContent.MatchedPrice, "1", FutOptMarketType.Future),
         "argument 'comparison'"),
    ]
    for make, text in cases:
        with pytest.raises(TypeError, match=text):
            make()
    with pytest.raises(OverflowError):
        condition_order(quantity=2 ** 63)
    assert condition_order(quantity=-5).quantity == -5
    with pytest.raises(TypeError, match="missing"):
        Condition(TradingType.Reference)


def test_attributes_are_read_only_copies():
    tp = take_profit()
    wrapper = TPSLWrapper(StopSign.Full, end_date="2025/01/31", tp=tp)
    first, second = wrapper.tp, wrapper.tp
    assert first is not second and first is not tp and repr(first) == repr(second) == repr(tp)
    assert wrapper.stop_sign == StopSign.Full and wrapper.end_date == "2025/01/31" and wrapper.sl is None
    with pytest.raises(AttributeError):
        wrapper.end_date = "x"
    o = condition_order()
    assert (o.symbol, o.price, o.quantity, o.market_type) == ("2330", "580", 2000, ConditionMarketType.Common)
    assert o != condition_order()


# --- submissions ---


def test_stock_condition_with_children_signed_byte_for_byte(trader, gateway, pki):
    end = days_ahead(90)
    wrapper = TPSLWrapper(StopSign.Partial, tp=take_profit(),
                          sl=TPSLOrder("550", TimeInForce.ROD, ConditionPriceType.Market, ConditionOrderType.Stock))
    result = trader.stock.single_condition(trader.account, days_ahead(-3, "%Y%m%d"), end, StopSign.Full,
                                           condition(), condition_order(), wrapper)
    assert result.is_success, result.message
    frame = smart_frames(gateway, 1)[0]
    assert frame["verify_error"] is None
    assert result.data.guid == f"fake-guid-{frame['seq']}"
    assert repr(result.data) == f'ConditionOrderResult {{\n    guid: "{result.data.guid}",\n}}'
    start = days_ahead(-3)
    child = smart_content(pki, buySell="S", offsetType="0", price=60000)
    record = {"autoCancelMark": "", "endDate": end, "endTime": "", "orderKindNo": "1301", "stDate": start,
              "subscribeCh": "32802", "subscribeUser": pki.personal_id}
    request = {
        "sO_C": dict(record, orderLevel="1", stopSign="P", sc1="T,2330,MP,60000,1", sc2="T,2330,MP,55000,2",
                     si1=child, si2=dict(child, price=0, priceMark="1")),
        "sO_P": dict(record, orderLevel="0", stopSign="F", sc1="T,2330,MP,58000,1", si1=smart_content(pki)),
    }
    params = {"_json": 1, "domn": "1", "request": sorted_text(request), "sbdm": "0", "webapi": "Subscribe2"}
    assert frame["text"] == SMART_HEADER % frame["request_id"] + signed_params(params, pki.user_key, pki.user_serial)


def test_multi_condition_and_stop_orders(trader, gateway):
    stock, account = trader.stock, trader.account
    end = days_ahead(10)
    both = [condition(), condition(value="600", op=Operator.LessThan)]
    assert stock.multi_condition(account, days_ahead(0), end, StopSign.UntilEnd, both, condition_order()).is_success
    # single_condition with one condition and multi_condition with a list of it send the same request.
    assert stock.single_condition(account, days_ahead(0), end, StopSign.Full, condition(), condition_order()).is_success
    assert stock.multi_condition(account, days_ahead(0), end, StopSign.Full, [condition()], condition_order()).is_success
    stop = stock.single_condition_stop(account, days_ahead(0), end, StopSign.Full, condition(), condition_order(),
                                       [condition(value="500")], second_stop_conditions=[condition("2317", "450")])
    assert stop.is_success, stop.message
    frames = smart_frames(gateway, 4)
    assert all(f["verify_error"] is None for f in frames)
    assert [f["params"]["webapi"] for f in frames] == ["Subscribe", "Subscribe", "Subscribe", "SubscribeAPI"]
    first = json.loads(frames[0]["params"]["request"])
    assert (first["sc1"], first["orderKindNo"], first["stopSign"]) == (
        "T,2330,MP,58000,1;T,2330,MP,60000,6", "1304", "N")
    assert frames[1]["params"]["request"] == frames[2]["params"]["request"]
    parts = json.loads(frames[3]["params"]["request"])
    assert sorted(parts) == ["sO_P", "sO_PEO"]
    assert (parts["sO_PEO"]["orderLevel"], parts["sO_PEO"]["sc2"], parts["sO_PEO"]["si1"]["notify"]) == (
        "2", "T,2317,MP,45000,1", "C")


def test_futopt_condition_reads_its_guid(trader, gateway):
    order = FutOptConditionOrder(BSAction.Buy, "TXO20000F6", FutOptConditionMarketType.OptionNight,
                                 FutOptConditionPriceType.Limit, TimeInForce.ROD, FutOptConditionOrderType.New,
                                 lot=1, price="55")
    child = FutOptTPSLWrapper(StopSign.Full, sl=FutOptTPSLOrder("40", TimeInForce.ROD,
                                                                FutOptConditionPriceType.Market,
                                                                FutOptConditionOrderType.Close))
    result = trader.futopt.single_condition(trader.futopt_account, days_ahead(0), days_ahead(1), StopSign.Full,
                                            condition("TXO20000F6", "60"), order, child)
    assert result.is_success, result.message
    frame = smart_frames(gateway, 1)[0]
    assert frame["verify_error"] is None and result.data.guid == f"fake-guid-{frame['seq']}"
    assert (frame["params"]["lino"], frame["params"]["domn"], frame["params"]["webapi"]) == ("32", "2", "Subscribe2")
    request = json.loads(frame["params"]["request"])
    assert request["sO_P"]["sc1"] == "P,TXO20000F6,MP,6000,1"
    assert (request["sO_C"]["sc1"], request["sO_C"]["si1"]["openOffsetKind"]) == ("P,TXO20000F6,MP,4000,2", "1")


def test_refusals_come_back_as_failed_results(trader, gateway):
    stock, futopt = trader.stock, trader.futopt
    start = days_ahead(0)
    cases = [
        (lambda: stock.single_condition(trader.futopt_account, start, days_ahead(1), StopSign.Full, condition(),
                                        condition_order()), "帳號類別錯誤"),
        (lambda: stock.single_condition(trader.account, start, days_ahead(91), StopSign.Full, condition(),
                                        condition_order()), "Conditional orders only support 90-day validity period."),
        (lambda: stock.multi_condition(trader.account, start, days_ahead(1), StopSign.Full,
                                       [condition(), condition("2317")], condition_order()), "多條件的 symbol 要相同"),
        (lambda: stock.single_condition(trader.account, start, days_ahead(1), StopSign.Full,
                                        condition(value="1;T,2330,MP,1,1"), condition_order()),
         "Parameter trigger_value error, please check document"),
        (lambda: stock.single_condition(trader.account, start, days_ahead(1), StopSign.Full, condition(),
                                        condition_order(), TPSLWrapper(StopSign.Full, end_date="bad")),
         "TP / SL 物件不得皆為空值，請檢查輸入參數"),
        (lambda: futopt.single_condition(trader.futopt_account, start, days_ahead(1), StopSign.Full,
                                         condition("TXFF6"),
                                         FutOptConditionOrder(BSAction.UnSupported, "TXFF6",
                                                              FutOptConditionMarketType.Future,
                                                              FutOptConditionPriceType.Market, TimeInForce.ROD,
                                                              FutOptConditionOrderType.New, lot=1)),
         "No UnSupported or UnDefined type"),
        # A price beyond the order's 32-bit code of hundredths, never a limit order at 0.
        (lambda: stock.single_condition(trader.account, start, days_ahead(1), StopSign.Full, condition(),
                                        condition_order(price="58000000")),
         "Price should be numbers with up to 2 decimal places, input is 58000000"),
        (lambda: stock.single_condition(trader.account, start, days_ahead(1), StopSign.Full, condition(),
                                        condition_order(), TPSLWrapper(StopSign.Full, tp=take_profit("21474836.48"))),
         "Price should be numbers with up to 2 decimal places, input is 21474836.48"),
        # A number whose rounding carries it past the decimal type.
        (lambda: stock.single_condition(trader.account, start, days_ahead(1), StopSign.Full,
                                        condition(value="79228162514264337593543950335.5"), condition_order()),
         "Parameter trigger_value error, please check document"),
        # A conditional order without a condition.
        (lambda: stock.multi_condition(trader.account, start, days_ahead(1), StopSign.Full, [], condition_order()),
         "Parameter conditions error, please check document"),
        (lambda: futopt.multi_condition(trader.futopt_account, start, days_ahead(1), StopSign.Full, [],
                                        FutOptConditionOrder(BSAction.Buy, "TXFF6", FutOptConditionMarketType.Future,
                                                             FutOptConditionPriceType.Market, TimeInForce.ROD,
                                                             FutOptConditionOrderType.New, lot=1)),
         "Parameter conditions error, please check document"),
        (lambda: stock.multi_condition_stop(trader.account, start, days_ahead(1), StopSign.Full, [], condition_order(),
                                            [condition(value="500")]),
         "Parameter conditions error, please check document"),
        (lambda: stock.single_condition_stop(trader.account, start, days_ahead(1), StopSign.Full, condition(),
                                             condition_order(), []),
         "Parameter stop_conditions error, please check document"),
    ]
    for call, message in cases:
        result = call()
        assert (result.is_success, result.message, result.data) == (False, message, None)
    assert gateway.frames(oprn="AtxXBFTXORD") == []
    # A refusal gives the service's reason, with or without a success record.
    for response in ({"SmartOrderResponse": {"GUID": None}, "reply": {"replyCode": "00", "advisory": "額度不足"}},
                     {"reply": {"replyCode": "E1", "advisory": "餘額不足"}}):
        gateway.reply("AtxXBFTXORD", count=1, status={}, body={"RESPONSE": response})
        refused = stock.single_condition(trader.account, start, days_ahead(1), StopSign.Full, condition(),
                                         condition_order())
        assert (refused.is_success, refused.message) == (False, response["reply"]["advisory"])


def test_wrong_argument_kinds_raise_before_anything_is_sent(trader, gateway):
    stock, futopt = trader.stock, trader.futopt
    with pytest.raises(TypeError, match="argument 'child_info'"):
        stock.single_condition(trader.account, "20250101", "20250102", StopSign.Full, condition(), condition_order(),
                               FutOptTPSLWrapper(StopSign.Full))
    with pytest.raises(TypeError, match="argument 'order'"):
        futopt.single_condition(trader.futopt_account, "20250101", "20250102", StopSign.Full, condition(),
                                condition_order())
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        stock.multi_condition(trader.account, "20250101", "20250102", StopSign.Full, "2330", condition_order())
    assert stock.single_condition.__text_signature__ == (
        "($self, account, start_date, end_date, stop_sign, condition, order, child_info=None)")
    assert stock.single_condition_stop.__text_signature__ == (
        "($self, account, start_date, end_date, stop_sign, condition, order, stop_conditions, "
        "second_stop_conditions=None, child_info=None)")
    assert gateway.frames(oprn="AtxXBFTXORD") == []


def test_day_trade_time_slice_and_trailing_inputs():
    from _kavro_oqa import ConditionDayTrade, Direction, SplitDescription, TimeSliceOrderType, TrailOrder, FutOptTrailOrder

    day_trade = ConditionDayTrade("132000", True, ConditionPriceType.Market)
    assert repr(day_trade).split("\n") == [
        "ConditionDayTrade {", '    day_trade_end_time: "132000",', "    auto_cancel: true,", "    price: None,",
        "    price_type: Market,", "}"]
    assert ConditionDayTrade.__text_signature__ == "(day_trade_end_time, auto_cancel, price_type, price=None)"
    with pytest.raises(TypeError, match="argument 'auto_cancel'"):
        ConditionDayTrade("132000", 1, ConditionPriceType.Market)
    split = SplitDescription(TimeSliceOrderType.Type2, 30, 1000, "090000", total_quantity=5000)
    assert (split.method, split.interval, split.end_time) == (TimeSliceOrderType.Type2, 30, None)
    assert "    total_quantity: Some(\n        5000,\n    )," in repr(split)
    with pytest.raises(OverflowError):
        SplitDescription(TimeSliceOrderType.Type1, 2 ** 31, 1, "090000")
    trail = TrailOrder("2330", "580", Direction.Up, 5, BSAction.Buy, 2000, ConditionPriceType.Limit, 1,
                       TimeInForce.ROD, ConditionOrderType.Stock)
    assert repr(trail).split("\n")[3:5] == ["    direction: Up,", "    percentage: 5,"]
    futopt_trail = FutOptTrailOrder("TXFF6", "20000", Direction.Down, 3, BSAction.Sell, 1,
                                    FutOptConditionPriceType.Market, 0, TimeInForce.IOC, FutOptConditionOrderType.Close)
    assert (futopt_trail.tick_num, futopt_trail.lot, futopt_trail.order_type) == (3, 1, FutOptConditionOrderType.Close)
    with pytest.raises(TypeError, match="argument 'price_type'"):
        FutOptTrailOrder("TXFF6", "1", Direction.Up, 3, BSAction.Sell, 1, ConditionPriceType.Market, 0,
                         TimeInForce.IOC, FutOptConditionOrderType.Close)
