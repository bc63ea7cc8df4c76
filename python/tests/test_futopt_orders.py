"""Futures/options orders from Python, through the fake gateway: the FutOptOrder input, the four
order-changing methods of Futopt with their frames (signed, byte for byte), replies, pushed
reports and failures, the modification builders and the settable attributes of FutOptOrderResult."""
import datetime

import pytest

from _kavro_oqa import BSAction, FutOptMarketType, FutOptOrder, FutOptOrderType, FutOptPriceType, TimeInForce
from sdk_helpers import OUTCOME_UNKNOWN, order_frames, order_push, signed_params, wait_until
from sdk_helpers import (CAN_NOT_MODIFY, FUTOPT_COMMON, ORDER_HEADER, futopt_order, futopt_order_reply,
                         futopt_record)


def test_order_input():
    o = FutOptOrder(FutOptMarketType.Future, FutOptPriceType.Market, TimeInForce.IOC, FutOptOrderType.Auto,
                    BSAction.Buy, "")
    assert (o.lot, o.price, o.symbol2, o.buy_sell2, o.user_def, o.market, str(o.oxtp)) == (
        None, None, None, None, None, "TAIMEX", "Oxtp.NewOrder")
    assert len(o.date) == 8 and o.date.isdigit()
    text = repr(futopt_order(lot=2, user_def="x"))
    assert text == str(futopt_order(lot=2, user_def="x"))
    lines = text.split("\n")
    assert len(lines) == 16 and lines[0] == "FutOptOrder {" and lines[-1] == "}"
    assert lines[1:3] == ["    oxtp: NewOrder,", "    market_type: UnDefined,"]
    assert lines[8:10] == ['    price: "20000",', "    lot: 2,"]
    assert lines[12:15] == ["    symbol2: None,", "    buy_sell2: None,", '    user_def: "x",']
    assert FutOptOrder.__text_signature__ == ("(market_type, price_type, time_in_force, order_type, buy_sell, symbol, "
                                              "buy_sell2=None, symbol2=None, lot=None, price=None, user_def=None)")
    assert FutOptOrder.symbol.__doc__ == "商品代碼" and FutOptOrder.user_def.__doc__ == "用戶端編號"
    with pytest.raises(AttributeError):
        o.symbol = "x"
    with pytest.raises(TypeError, match="argument 'lot'"):
        futopt_order(lot="1")


def test_the_four_commands_go_out_signed_byte_for_byte(trader, gateway, pki):
    futopt, account = trader.futopt, trader.futopt_account
    futopt_order_reply(gateway)
    placed = futopt.place_order(account, futopt_order(user_def="ab1"))
    assert placed.is_success, placed.message
    working = placed.data
    assert futopt.modify_price(account, futopt.make_modify_price_obj(working, "20100")).is_success
    assert futopt.modify_lot(account, futopt.make_modify_lot_obj(working, 2), unblock=True).is_success
    assert futopt.cancel_order(account, working).is_success

    frames = order_frames(gateway, 4)
    seq = working.seq_no
    assert seq == frames[0]["request_id"]
    order_of = dict(FUTOPT_COMMON, comm="C0001", date="2025/03/10", symb="FITX", txse=seq)
    bodies = [
        dict(FUTOPT_COMMON, _oxtp="0", clor="ab1", exdt="", lino="UnDefined", losh="1", mark="TAIMEX", symb="ABC",
             txcn="0", txpr="20000", txpt="0", txsh=1, txtr="6"),
        dict(order_of, _oxtp="15", asty="1", ttpt="0", ttra="20100"),
        dict(order_of, _asyn=2, _oxtp="20", asty="1", ttva=2),
        dict(order_of, _oxtp="30"),
    ]
    for frame, body in zip(frames, bodies):
        expected = ORDER_HEADER % frame["request_id"] + signed_params(body, pki.user_key, pki.user_serial)
        assert frame["data"] == expected.encode()
        assert frame["verify_error"] is None  # the gateway's own check of the signature


def test_place_read_report_modify_and_cancel(trader, gateway):
    futopt, account = trader.futopt, trader.futopt_account
    reports, changes = [], []
    trader.set_on_futopt_order(lambda err, o: reports.append((err, o)))
    trader.set_on_order_futopt_changed(lambda err, o: changes.append((err, o)))
    report = order_push(futopt_record(txse="${requestID}", ttst=10, tttm="09:00:01.000"))
    futopt_order_reply(gateway, count=1, push_after=report)
    placed = futopt.place_order(account, futopt_order())
    assert (placed.is_success, placed.message) == (True, None)
    o = placed.data
    assert type(o).__name__ == "FutOptOrderResult"
    assert (o.symbol, o.buy_sell, o.price_type, o.price, o.lot, o.market_type, o.order_no, o.branch_no,
            o.account, o.status, o.expiry_date, o.order_type, o.is_pre_order) == (
        "FITX", BSAction.Buy, FutOptPriceType.Limit, 20000.0, 1, FutOptMarketType.Future, "C0001", "6461",
        "1234567", 1, "202503", FutOptOrderType.Auto, False)
    assert wait_until(lambda: reports)
    err, pushed = reports[0]
    assert err is None and pushed.seq_no == o.seq_no and pushed.status == 10

    change = order_push(futopt_record(txse="${requestID}", _oxtp=30, txen="Rejected", txec="E1"))
    futopt_order_reply(gateway, count=1, push_after=change, ttpt=0, txvp=20100, _oxtp=15)
    changed = futopt.modify_price(account, futopt.make_modify_price_obj(o, "20100"))
    assert changed.is_success and changed.data.after_price == 20100.0 and changed.data.function_type == 15
    assert wait_until(lambda: changes)
    assert changes[0][0] == "[Rejected]E1" and changes[0][1].function_type == 30
    futopt_order_reply(gateway, count=1, txvs=2, _oxtp=20)
    changed = futopt.modify_lot(account, futopt.make_modify_lot_obj(o, 2))
    assert changed.is_success and changed.data.after_lot == 2
    futopt_order_reply(gateway, count=1, txvs=0, ttst=30, _oxtp=30)
    cancelled = futopt.cancel_order(account, o)
    assert cancelled.is_success and (cancelled.data.after_lot, cancelled.data.status) == (0, 30)


@pytest.mark.parametrize("name, action, message", [
    ("error status", {"status": {"code": 5, "erro": "E5", "cause": "委託失敗：保證金不足"}}, "委託失敗：保證金不足"),
    ("no order record", {"status": {}}, "查無資料"),
    ("connection dropped while waiting", {"withhold": True, "then": "reset"}, OUTCOME_UNKNOWN),
])
def test_failed_replies_become_failed_results_with_their_text(trader, gateway, name, action, message):
    gateway.reply("SetXBFTXOrd", count=1, **action)
    result = trader.futopt.place_order(trader.futopt_account, futopt_order())
    assert (result.is_success, result.message, result.data) == (False, message, None)


@pytest.mark.parametrize("name, call, message", [
    ("stock account", lambda f, t: f.place_order(t.account, futopt_order()), "帳號類別錯誤"),
    ("empty symbol", lambda f, t: f.place_order(t.futopt_account, futopt_order("")),
     "Symbol should not be null and empty. Please recheck the symbol input."),
    ("market order with a price", lambda f, t: f.place_order(
        t.futopt_account, futopt_order(price_type=FutOptPriceType.Market)), "Price should be empty"),
    ("product codes not loaded", lambda f, t: f.place_order(
        t.futopt_account, futopt_order(f"TXFC{datetime.date.today().year % 10}", FutOptMarketType.Future)), "Symbol Name error"),
    # Symbols typed in full-width or CJK characters: the errors carry whole characters.
    ("full-width symbol", lambda f, t: f.place_order(t.futopt_account, futopt_order("ＴＸＦＣ５", FutOptMarketType.Future)),
     "Year value error, input is ５"),
    ("CJK year character", lambda f, t: f.place_order(t.futopt_account, futopt_order("TX台", FutOptMarketType.Future)),
     "Year value error, input is 台"),
    ("one CJK character", lambda f, t: f.place_order(t.futopt_account, futopt_order("台", FutOptMarketType.Future)),
     "Symbol length is not long enough"),
])
def test_refused_orders_send_nothing(trader, gateway, name, call, message):
    result = call(trader.futopt, trader)
    assert (result.is_success, result.message, result.data) == (False, message, None)
    assert message in str(result)
    assert gateway.frames(oprn="SetXBFTXOrd") == []


def test_builders_and_settable_results(trader, gateway):
    futopt = trader.futopt
    futopt_order_reply(gateway, count=1)
    o = futopt.place_order(trader.futopt_account, futopt_order()).data
    price = futopt.make_modify_price_obj(o, "500")
    assert (price.new_price, price.new_price_type, price.stock_no, price.asty, price.order_no) == (
        "500", FutOptPriceType.Limit, "FITX", "1", "C0001")
    bare = futopt.make_modify_price_obj(o)
    assert (bare.new_price, bare.new_price_type) == (None, None)
    assert futopt.modify_price(trader.futopt_account, bare).message == "Not enough parameter to modify price"
    assert futopt.make_modify_lot_obj(o, 0).new_quantity == 0
    with pytest.raises(OverflowError):
        futopt.make_modify_lot_obj(o, 2 ** 63)
    with pytest.raises(TypeError, match="lot"):
        futopt.make_modify_lot_obj(o, "1")

    o.price_type = None
    with pytest.raises(ValueError, match=CAN_NOT_MODIFY):
        futopt.make_modify_price_obj(o, "1")
    assert futopt.make_modify_lot_obj(o, 1).symbol == "FITX"
    o.symbol = None
    with pytest.raises(ValueError, match=CAN_NOT_MODIFY):
        futopt.make_modify_lot_obj(o, 1)
    result = futopt.cancel_order(trader.futopt_account, o)
    assert (result.is_success, result.message) == (False, CAN_NOT_MODIFY)

    o.price = None
    assert "\n    price: None,\n" in repr(o)
    assert repr(o).endswith("    details: None,\n    error_message: None,\n}")
    with pytest.raises(TypeError, match="argument 'date'"):
        o.date = None
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del o.price
    price.new_price_type = None
    price.asty = "2"
    assert (price.new_price_type, price.asty) == (None, "2")
    with pytest.raises(TypeError, match="No constructor defined"):
        type(o)()
