"""Trailing-profit orders from Python: Stock.trail_profit and Futopt.trail_profit through the fake
gateway, which checks their signatures: the command frames byte for byte, the GUID read back, the
refusals as failed results with nothing sent, and wrong argument kinds as type errors."""
import pytest

from _kavro_oqa import ConditionPriceType, FutOptConditionPriceType, StopSign
from sdk_helpers import SMART_HEADER, days_ahead, futopt_trail, signed_params, smart_frames, sorted_text, stock_trail


def test_stock_and_futopt_trailing_orders_signed_byte_for_byte(trader, gateway, pki):
    start, end = days_ahead(-1, "%Y%m%d"), days_ahead(90)
    stock = trader.stock.trail_profit(trader.account, start, end, StopSign.Partial, stock_trail())
    assert stock.is_success, stock.message
    futopt = trader.futopt.trail_profit(trader.futopt_account, days_ahead(0), days_ahead(0), StopSign.UntilEnd,
                                        futopt_trail())
    assert futopt.is_success, futopt.message
    frames = smart_frames(gateway, 2)
    assert [f["verify_error"] for f in frames] == [None, None]
    assert stock.data.guid == f"fake-guid-{frames[0]['seq']}"
    assert repr(futopt.data) == f'ConditionOrderResult {{\n    guid: "fake-guid-{frames[1]["seq"]}",\n}}'

    def content(**fields):
        out = {"ID": pki.personal_id, "IPAddress": "127.0.0.1", "InputMark": "0", "acno": "26", "amount": 0,
               "buySell": "B", "convertKind": "0", "convertValue": 0, "dayTradeID": None, "diff": 1,
               "leadingCode": "01", "marketType": "T", "notify": "O", "offsetType": "2", "orderCond": " ",
               "orderKind": "0", "price": 0, "priceMark": "0", "stockNos": 2, "stockNosLimit": 0, "telNo": 0,
               "ticketID": "2330", "unit": "6460"}
        out.update(fields)
        return out

    def record(**fields):
        return dict({"autoCancelMark": "", "endTime": "", "orderLevel": "0", "subscribeCh": "32802",
                     "subscribeUser": pki.personal_id}, **fields)

    stock_request = record(stDate=days_ahead(-1), endDate=end, stopSign="P", orderKindNo="1308",
                           sc1="A,2330,MP,58050?500,U", si1=content())
    futopt_request = record(stDate=days_ahead(0), endDate=days_ahead(0), stopSign="N", orderKindNo="2305",
                            sc1="B,TXO20000F6,MP,1056?300,DT",
                            si1=content(acno=trader.futopt_account.account,
                                        unit=trader.futopt_account.branch_no, buySell="S", diff=0,
                                        marketType="F", openOffsetKind="1", orderCond="2", orderKind="",
                                        priceMark="2", ticketID="TXO20000F6"))
    for frame, domn, request in ((frames[0], "1", stock_request), (frames[1], "2", futopt_request)):
        params = {"_json": 1, "domn": domn, "request": sorted_text(request), "sbdm": "0", "webapi": "Subscribe"}
        assert frame["text"] == SMART_HEADER % frame["request_id"] + signed_params(params, pki.user_key, pki.user_serial)


def test_refusals_come_back_as_failed_results(trader, gateway):
    stock, futopt = trader.stock, trader.futopt
    today, tomorrow = days_ahead(0), days_ahead(1)
    cases = [
        (lambda: futopt.trail_profit(trader.account, today, tomorrow, StopSign.Full, futopt_trail()), "帳號類別錯誤"),
        (lambda: stock.trail_profit(trader.futopt_account, today, tomorrow, StopSign.Full, stock_trail()),
         "帳號類別錯誤"),
        (lambda: stock.trail_profit(trader.account, today, tomorrow, StopSign.Full, stock_trail(quantity=1500)),
         "Quantity must be multiply of 1000, input is 1500"),
        (lambda: stock.trail_profit(trader.account, today, tomorrow, StopSign.Full, stock_trail(price="10.555")),
         "Price should be numbers with up to 2 decimal places, input is 10.555"),
        (lambda: futopt.trail_profit(trader.futopt_account, today, tomorrow, StopSign.Full,
                                     futopt_trail(price_type=FutOptConditionPriceType.LimitUp)),
         "ConditionPriceType 錯誤"),
        (lambda: stock.trail_profit(trader.account, today, days_ahead(91), StopSign.Full, stock_trail()),
         "Conditional orders only support 90-day validity period."),
        (lambda: futopt.trail_profit(trader.futopt_account, "2025-01-02", tomorrow, StopSign.Full, futopt_trail()),
         "日期格式錯誤"),
        # Nothing to order, or a move or price offset the wrong way round.
        (lambda: stock.trail_profit(trader.account, today, tomorrow, StopSign.Full, stock_trail(quantity=0)),
         "Quantity must >= 1, input is 0"),
        (lambda: futopt.trail_profit(trader.futopt_account, today, tomorrow, StopSign.Full, futopt_trail(lot=-1)),
         "Quantity must >= 1, input is -1"),
        (lambda: stock.trail_profit(trader.account, today, tomorrow, StopSign.Full, stock_trail(percentage=-5)),
         "Parameter percentage error, please check document"),
        (lambda: futopt.trail_profit(trader.futopt_account, today, tomorrow, StopSign.Full,
                                     futopt_trail(tick_num=-3)), "Parameter tick_num error, please check document"),
        (lambda: futopt.trail_profit(trader.futopt_account, today, tomorrow, StopSign.Full, futopt_trail(diff=-1)),
         "Parameter diff error, please check document"),
        (lambda: stock.trail_profit(trader.account, today, tomorrow, StopSign.Full,
                                    stock_trail(price="79228162514264337593543950335.5")),
         "Price should be numbers with up to 2 decimal places, input is 79228162514264337593543950335.5"),
    ]
    for call, message in cases:
        result = call()
        assert (result.is_success, result.message, result.data) == (False, message, None)
    assert gateway.frames(oprn="AtxXBFTXORD") == []
    gateway.reply("AtxXBFTXORD", count=1, status={}, body={
        "RESPONSE": {"SmartOrderResponse": {"GUID": None}, "reply": {"replyCode": "00", "advisory": "超過委託上限"}}})
    refused = stock.trail_profit(trader.account, today, tomorrow, StopSign.Full, stock_trail())
    assert (refused.is_success, refused.message) == (False, "超過委託上限")
    # A stock order may fire at limit-up: only the futures/options order refuses it.
    assert stock.trail_profit(trader.account, today, tomorrow, StopSign.Full,
                              stock_trail(price_type=ConditionPriceType.LimitUp)).is_success


def test_wrong_argument_kinds_raise_before_anything_is_sent(trader, gateway):
    stock, futopt = trader.stock, trader.futopt
    with pytest.raises(TypeError, match="argument 'trail_order': 'FutOptTrailOrder' object cannot be converted "
                                        "to 'TrailOrder'"):
        stock.trail_profit(trader.account, "20250101", "20250102", StopSign.Full, futopt_trail())
    with pytest.raises(TypeError, match="argument 'trail_order': 'TrailOrder' object cannot be converted "
                                        "to 'FutOptTrailOrder'"):
        futopt.trail_profit(trader.futopt_account, "20250101", "20250102", StopSign.Full, stock_trail())
    with pytest.raises(TypeError, match="argument 'stop_sign'"):
        stock.trail_profit(trader.account, "20250101", "20250102", "F", stock_trail())
    with pytest.raises(TypeError, match="missing"):
        futopt.trail_profit(trader.futopt_account, "20250101", "20250102", StopSign.Full)
    for method in (stock.trail_profit, futopt.trail_profit):
        assert method.__text_signature__ == "($self, account, start_date, end_date, stop_sign, trail_order)"
        assert method.__doc__ in (None, "")
    assert gateway.frames(oprn="AtxXBFTXORD") == []
