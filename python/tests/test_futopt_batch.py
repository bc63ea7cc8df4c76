"""Futures/options batch orders from Python, through the fake gateway: the four batch commands
(signed, verified by the gateway, read back as lists of FutOptOrderResult), the 30-entry limit, a
refused batch, and the batch list and the orders of one batch."""
import pytest

from _kavro_oqa import FutOptMarketType
from sdk_helpers import FUTOPT_COMMON, futopt_order, futopt_record

LIMIT_TEXT = ("Exceeded the maximum limit for batch orders per order. Please reduce the number of orders in the "
              "batch order. Max of 30 orders.")


def batch_reply(gateway, *records, count=1, status=None):
    gateway.reply("BatXBFTXOrd", count=count, status=status or {},
                  body={"XBFTXORDS": {"XBFTXORDS": [futopt_record(**r) for r in records]}})


def batch_frames(gateway, count):
    frames = gateway.wait_frames(count, oprn="BatXBFTXOrd")
    assert len(frames) == count
    return frames


def test_the_four_commands_go_out_signed_and_read_their_lists(trader, gateway):
    futopt, account = trader.futopt, trader.futopt_account
    batch_reply(gateway, {"txse": "S1", "comm": "C1"}, {"txse": "S2", "comm": "C2", "clor": "n2"}, count=4)
    placed = futopt.batch_place_order(account, [futopt_order(user_def="n1"), futopt_order(lot=2, user_def="n2")])
    assert (placed.is_success, placed.message) == (True, None), placed.message
    assert [(type(o).__name__, o.seq_no, o.order_no) for o in placed.data] == [
        ("FutOptOrderResult", "S1", "C1"), ("FutOptOrderResult", "S2", "C2")]
    first, second = placed.data
    changes = [
        futopt.batch_modify_lot(account, [futopt.make_modify_lot_obj(first, 2)]),
        futopt.batch_modify_price(account, [futopt.make_modify_price_obj(first, "20100"),
                                            futopt.make_modify_price_obj(second, "20200")]),
        futopt.batch_cancel_order(account, placed.data),
    ]
    assert [(r.is_success, r.message, len(r.data)) for r in changes] == [(True, None, 2)] * 3

    frames = batch_frames(gateway, 4)
    for frame in frames:
        assert frame["verify_error"] is None  # the gateway's own check of the signature
        assert {k: frame["params"][k] for k in FUTOPT_COMMON} == FUTOPT_COMMON
    place, lot, price, cancel = (f["params"] for f in frames)
    assert (place["_oxtp"], place["lino1"], place["symb2"], place["txsh2"], place["clor1"], "date" in place) == (
        "10", "UnDefined", "ABC", 2, "n1", False)
    assert (lot["_oxtp"], lot["txse1"], lot["ttva1"], lot["lino1"]) == ("20", "S1", 2, "1")
    assert (price["_oxtp"], price["ttra1"], price["ttra2"], price["txse2"]) == ("15", "20100", "20200", "S2")
    assert (cancel["_oxtp"], cancel["comm1"], cancel["comm2"], len(cancel["date"])) == ("30", "C1", "C2", 8)


def test_thirty_entries_go_out_as_one_request_and_thirty_one_are_refused(trader, gateway):
    futopt, account = trader.futopt, trader.futopt_account
    batch_reply(gateway, {"txse": "S1"})
    (working,) = futopt.batch_place_order(account, [futopt_order()]).data
    refusals = [
        futopt.batch_place_order(account, [futopt_order()] * 31),
        futopt.batch_modify_lot(account, [futopt.make_modify_lot_obj(working, 1)] * 31),
        futopt.batch_modify_price(account, [futopt.make_modify_price_obj(working, "1")] * 31),
        futopt.batch_cancel_order(account, [working] * 31),
    ]
    assert [(r.is_success, r.message, r.data) for r in refusals] == [(False, LIMIT_TEXT, None)] * 4
    assert len(gateway.frames(oprn="BatXBFTXOrd")) == 1

    batch_reply(gateway, *[{"txse": f"S{i}"} for i in range(30)])
    sent = futopt.batch_place_order(account, tuple(futopt_order() for _ in range(30)))
    assert sent.is_success and len(sent.data) == 30
    frame = batch_frames(gateway, 2)[1]
    assert sorted(k for k in frame["params"] if k.startswith("symb")) == sorted(f"symb{i}" for i in range(1, 31))


REFUSED = {"code": 9, "cause": "批次拒絕：超過額度"}


@pytest.mark.parametrize("name, action, message", [
    ("refused batch", {"status": {"code": 5, "erro": "E5", "cause": "批次委託失敗"}}, "批次委託失敗"),
    ("no list", {"status": {}}, "查無資料"),
    # A refused command may still carry the list member, with no order in it: the refusal holds.
    ("refused, no records", {"status": REFUSED, "body": {"XBFTXORDS": {}}}, REFUSED["cause"]),
    ("refused, null", {"status": REFUSED, "body": {"XBFTXORDS": None}}, REFUSED["cause"]),
    ("refused, empty list", {"status": REFUSED, "body": {"XBFTXORDS": {"XBFTXORDS": []}}}, REFUSED["cause"]),
])
def test_a_refused_batch_is_a_failed_result(trader, gateway, name, action, message):
    gateway.reply("BatXBFTXOrd", count=1, **action)
    result = trader.futopt.batch_place_order(trader.futopt_account, [futopt_order()])
    assert (result.is_success, result.message, result.data) == (False, message, None)


def test_a_batch_place_then_its_list_and_detail(trader, gateway):
    futopt, account = trader.futopt, trader.futopt_account
    batch_reply(gateway, {"txse": "S1"})
    assert futopt.batch_place_order(account, [futopt_order()]).is_success
    gateway.reply("BatXBFTXOrd", count=1, status={},
                  body={"XBFTXORDS": {"XBFTXORDS": [{"_oxtp": 120, "date": "20250310", "comp": 6461,
                                                      "sett": "1234567", "txse": "B1"}]}})
    lists = futopt.batch_order_lists(account)
    assert lists.is_success, lists.message
    (batch,) = lists.data
    assert (type(batch).__name__, batch.batch_seq_no, batch.date, batch.branch_no) == (
        "BatchResult", "B1", "20250310", "6461")
    batch_reply(gateway, {"txse": "S1", "comm": "C1"})
    detail = futopt.batch_order_detail(account, batch)
    assert detail.is_success, detail.message
    assert [(o.seq_no, o.order_no, o.market_type) for o in detail.data] == [("S1", "C1", FutOptMarketType.Future)]
    _, list_frame, detail_frame = batch_frames(gateway, 3)
    assert (list_frame["params"]["_oxtp"], "_sigs" in list_frame["params"]) == ("120", False)
    assert (detail_frame["params"]["_oxtp"], detail_frame["params"]["date"], detail_frame["params"]["txse"]) == (
        "100", "20250310", "B1")


def test_argument_shapes(trader):
    futopt, account = trader.futopt, trader.futopt_account
    with pytest.raises(TypeError, match="orders"):
        futopt.batch_place_order(account, "not a list")
    with pytest.raises(TypeError):
        futopt.batch_cancel_order(account, [futopt_order()])
    assert futopt.batch_cancel_order.__text_signature__ == "($self, account, orders)"
    assert futopt.batch_order_detail.__text_signature__ == "($self, account, batch)"
    assert futopt.batch_order_lists(trader.account).message == "帳號類別錯誤"
