"""Stock batch orders from Python, through the fake gateway: the four batch commands (signed, byte
for byte, one OrderResult per order of the reply), the batch list and its BatchResult records, the
detail of one batch, and the checks that refuse a batch before anything is sent."""
import json

import _kavro_oqa
import pytest

from _kavro_oqa import MarketType, PriceType
from sdk_helpers import STOCK_COMMON, signed_params, stock_buy, stock_record

BATCH_HEADER = '{"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"%s"}'
TOO_MANY = ("Exceeded the maximum limit for batch orders per order. Please reduce the number of orders in the "
            "batch order. Max of 30 orders.")


def batch_reply(gateway, records, count=1):
    body = {"TASystem": {"oprn": "BatXBFTXOrd"},
            "TAStatus": {"date": "20250102", "time": "090000000", "code": 0, "count": len(records)},
            "XBFTXORDS": {"XBFTXORDS": records}}
    gateway.reply("BatXBFTXOrd", count=count, body_raw=json.dumps(body, ensure_ascii=False, separators=(",", ":")))


def batch_frames(gateway, count):
    return gateway.wait_frames(count, oprn="BatXBFTXOrd")


@pytest.mark.parametrize("records", [{}, None, {"XBFTXORDS": []}, {"XBFTXORDS": None}])
def test_a_refused_batch_without_records_is_a_failed_result(trader, gateway, records):
    # The four commands: the gateway's refusal of the whole batch, whatever shape its empty list has.
    stock, account = trader.stock, trader.account
    gateway.reply("BatXBFTXOrd", count=4, status={"code": 9, "cause": "批次拒絕：超過額度"},
                  body={"XBFTXORDS": records})
    results = [stock.batch_place_order(account, [stock_buy()]), stock.batch_modify_quantity(account, []),
               stock.batch_modify_price(account, []), stock.batch_cancel_order(account, [])]
    assert [(r.is_success, r.message, r.data) for r in results] == [(False, "批次拒絕：超過額度", None)] * 4
    # Accepted with an empty list: an empty result, as before.
    gateway.reply("BatXBFTXOrd", count=1, status={}, body={"XBFTXORDS": {"XBFTXORDS": []}})
    accepted = stock.batch_cancel_order(account, [])
    assert (accepted.is_success, accepted.data) == (True, [])


def test_batch_place_list_detail_and_cancel(trader, gateway, pki):
    stock, account = trader.stock, trader.account
    # The gateway refuses the third order and accepts the other two, in one reply.
    batch_reply(gateway, [stock_record(txse="00000000001", symb="2881"), stock_record(txse="00000000002", symb="2330"),
                          stock_record(txse="00000000003", symb="2317", comm=None, txec="餘額不足")])
    orders = [stock_buy(user_def="b1"), stock_buy(symbol="2330", quantity=300, market_type=MarketType.Odd, price="500"),
              stock_buy(symbol="2317", price_type=PriceType.Market, price=None)]
    placed = stock.batch_place_order(account, orders)
    assert placed.is_success, placed.message
    assert [o.stock_no for o in placed.data] == ["2881", "2330", "2317"]
    assert [o.seq_no for o in placed.data] == ["00000000001", "00000000002", "00000000003"]
    assert placed.data[2].order_no is None and placed.data[2].error_message == "餘額不足"

    frame = batch_frames(gateway, 1)[0]
    body = dict(STOCK_COMMON, _oxtp="10", clor1="b1", lino1="0", lino2="20", lino3="0", losh1="1", losh2="1",
                losh3="1", sess1="0", sess2="1", sess3="0", symb1="2881", symb2="2330", symb3="2317", txcn1="0",
                txcn2="0", txcn3="0", txpr1="66", txpr2="500", txpr3=None, txpt1="0", txpt2="0", txpt3="10",
                txsh1=2000, txsh2=300, txsh3=2000, txtr1="0", txtr2="0", txtr3="0")
    assert frame["data"] == (BATCH_HEADER % frame["request_id"] +
                             signed_params(body, pki.user_key, pki.user_serial)).encode()
    assert frame["verify_error"] is None

    gateway.reply("BatXBFTXOrd", count=1, status={}, body={"XBFTXORDS": {"XBFTXORDS": [
        {"_oxtp": 10, "date": "20250102", "comp": 6460, "sett": "26", "txse": "B0001"}]}})
    batches = stock.batch_order_lists(account)
    assert batches.is_success, batches.message
    (batch,) = batches.data
    assert type(batch).__name__ == "BatchResult"
    assert (batch.function_type, batch.date, batch.branch_no, batch.account, batch.batch_seq_no) == \
        (10, "20250102", "6460", "26", "B0001")
    assert repr(batch) == str(batch) == ('BatchResult {\n    function_type: 10,\n    date: "20250102",\n'
                                         '    branch_no: "6460",\n    account: "26",\n'
                                         '    batch_seq_no: "B0001",\n}')

    batch_reply(gateway, [stock_record(txse="00000000001"), stock_record(txse="00000000002")])
    detail = stock.batch_order_detail(account, batch)
    assert detail.is_success, detail.message
    assert [o.seq_no for o in detail.data] == ["00000000001", "00000000002"]

    batch_reply(gateway, [stock_record(txse="00000000001", ttst=3), stock_record(txse="00000000002", ttst=3)])
    cancelled = stock.batch_cancel_order(account, tuple(placed.data[:2]))
    assert cancelled.is_success, cancelled.message
    assert len(cancelled.data) == 2

    frames = batch_frames(gateway, 4)
    assert frames[1]["params"] == dict(STOCK_COMMON, _oxtp="120", date=frames[1]["params"]["date"])
    assert frames[2]["params"] == dict(STOCK_COMMON, _oxtp="100", date="20250102", txse="B0001")
    cancel_body = dict(STOCK_COMMON, _oxtp="30", sess="0", lino1="0", lino2="0", txse1="00000000001",
                       txse2="00000000002")
    assert frames[3]["data"] == (BATCH_HEADER % frames[3]["request_id"] +
                                 signed_params(cancel_body, pki.user_key, pki.user_serial)).encode()
    assert all(f["verify_error"] is None for f in frames)


def test_batch_changes_go_out_with_their_entries(trader, gateway, pki):
    stock, account = trader.stock, trader.account
    working = stock_record(txse="00000000007")
    batch_reply(gateway, [working], count=1)
    result = stock.batch_place_order(account, [stock_buy()])
    assert result.is_success, result.message
    order = result.data[0]
    batch_reply(gateway, [working], count=2)
    assert stock.batch_modify_price(account, [stock.make_modify_price_obj(order, "66.5")]).is_success
    assert stock.batch_modify_quantity(account, [stock.make_modify_quantity_obj(order, 1000)]).is_success
    frames = batch_frames(gateway, 3)[1:]
    change = dict(STOCK_COMMON, sess="0", lino1="0", txse1="00000000007")
    assert frames[0]["data"] == (BATCH_HEADER % frames[0]["request_id"] + signed_params(
        dict(change, _oxtp="15", ttpt1="0", ttra1="66.5"), pki.user_key, pki.user_serial)).encode()
    assert frames[1]["data"] == (BATCH_HEADER % frames[1]["request_id"] + signed_params(
        dict(change, _oxtp="20", ttva1=1000), pki.user_key, pki.user_serial)).encode()


@pytest.mark.parametrize("call, message", [
    (lambda s, a, o: s.batch_place_order(a, [stock_buy()] * 31), TOO_MANY),
    (lambda s, a, o: s.batch_cancel_order(a, [o] * 31), TOO_MANY),
    (lambda s, a, o: s.batch_place_order(a, [stock_buy(), stock_buy(), stock_buy(quantity=0), stock_buy(quantity=1500)]),
     "Quantity must >= 1, input is 0"),
    (lambda s, a, o: s.batch_modify_quantity(a, [s.make_modify_quantity_obj(o, 1000),
                                                 s.make_modify_quantity_obj(o, 1500)]),
     "Quantity must be multiply of 1000, input is 1500"),
    (lambda s, a, o: s.batch_modify_price(a, [s.make_modify_price_obj(o)]), "Not enough parameter to modify price"),
])
def test_refused_batches_send_nothing(trader, gateway, call, message):
    batch_reply(gateway, [stock_record()])
    order = trader.stock.batch_place_order(trader.account, [stock_buy()]).data[0]
    result = call(trader.stock, trader.account, order)
    assert (result.is_success, result.message, result.data) == (False, message, None)
    assert len(gateway.frames(oprn="BatXBFTXOrd")) == 1


def test_thirty_orders_and_an_empty_list_are_sent(trader, gateway):
    batch_reply(gateway, [], count=2)
    assert trader.stock.batch_place_order(trader.account, [stock_buy()] * 30).data == []
    empty = trader.stock.batch_cancel_order(trader.account, [])
    assert empty.is_success and empty.data == []
    frames = batch_frames(gateway, 2)
    assert "txse30" not in frames[0]["params"] and frames[0]["params"]["symb30"] == "2881"
    unsigned = {k: v for k, v in frames[1]["params"].items() if k not in ("_sigs", "_sigf", "_sign")}
    assert unsigned == dict(STOCK_COMMON, _oxtp="30", sess="0") and frames[1]["verify_error"] is None


@pytest.mark.parametrize("action, message", [
    ({"status": {"code": 7, "erro": "-2200", "cause": "查無批次"}}, "查無批次"),
    ({"status": {"code": 9, "cause": "系統忙碌"}}, "系統忙碌"),
    ({"status": {}}, None),
])
def test_batch_list_replies(trader, gateway, action, message):
    gateway.reply("BatXBFTXOrd", count=1, **action)
    result = trader.stock.batch_order_lists(trader.account)
    if message is None:
        assert result.is_success and result.data == []
    else:
        assert (result.is_success, result.message) == (False, message)


def test_batch_result_class(trader, gateway):
    gateway.reply("BatXBFTXOrd", count=1, status={}, body={"XBFTXORDS": {"XBFTXORDS": [
        [120, "20250102", 6460, "26", "B9"]]}})
    batch = trader.stock.batch_order_lists(trader.account).data[0]
    cls = type(batch)
    assert cls.__doc__ is None or cls.__doc__ == ""
    assert not hasattr(_kavro_oqa, "BatchResult")
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls()
    assert [getattr(cls, n).__doc__ for n in ("function_type", "branch_no", "account", "date")] == \
        [None, "帳號", "帳號", None]
    with pytest.raises(AttributeError):
        batch.batch_seq_no = "x"


@pytest.mark.parametrize("call, text", [
    (lambda s, a, o: s.batch_cancel_order(a, o), "argument 'orders': 'OrderResult' object cannot be converted to 'Sequence'"),
    (lambda s, a, o: s.batch_place_order(a, [stock_buy(), o]), "argument 'orders': 'OrderResult' object cannot be converted to 'Order'"),
    (lambda s, a, o: s.batch_order_detail(a, o), "argument 'batch': 'OrderResult' object cannot be converted to 'BatchResult'"),
    (lambda s, a, o: s.batch_place_order(a, [stock_buy()], True),
     "Stock.batch_place_order() takes 2 positional arguments but 3 were given"),
])
def test_wrong_batch_arguments_raise_type_error(trader, gateway, call, text):
    batch_reply(gateway, [stock_record()])
    order = trader.stock.batch_place_order(trader.account, [stock_buy()]).data[0]
    with pytest.raises(TypeError) as raised:
        call(trader.stock, trader.account, order)
    assert str(raised.value) == text
    assert len(gateway.frames(oprn="BatXBFTXOrd")) == 1
