"""Stock orders from Python, through the fake gateway: the Order input, the four order-changing
methods of Stock with their frames (signed, byte for byte), rules, replies and pushed reports, the
modification builders and the settable attributes of the objects a program hands back; and the
interpreter lock, released by every call while it waits for the gateway."""
import gc
import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from _kavro_oqa import BSAction, MarketType, Order, OrderType, PriceType, StopSign, TimeInForce
from sdk_helpers import (MARKET_DATA, OUTCOME_UNKNOWN, RecordingSDK, apikey_login_granted, condition, condition_order,
                         days_ahead, login_body, order_frames, order_push, signed_params, wait_until)
from sdk_helpers import (CAN_NOT_MODIFY, ORDER_HEADER, STOCK_COMMON, stock_buy, stock_order_reply,
                         stock_record)


class Pusher:
    """pushed(**fields): an OrderResult as an order report brings it (fields over record()).
    pushed.stock is the Stock of the CoreSDK that receives it: the test's `trader` when it has one,
    otherwise a CoreSDK that never logged in (the builders need no login)."""

    def __init__(self, gateway, core=None):
        self.gateway = gateway
        self.owned = core is None
        self.core = RecordingSDK(url=gateway.wss_url()) if core is None else core
        self.conn = max(c["id"] for c in gateway.connections() if c["open"])  # the core's connection
        self.stock = self.core.stock
        self.reports = []
        self.core.set_on_order(lambda err, order: self.reports.append(order))

    def __call__(self, **fields):
        count = len(self.reports)
        self.gateway.push(order_push(stock_record(**dict({"txse": "00000000007"}, **fields))), conn=self.conn)
        assert wait_until(lambda: len(self.reports) > count)
        return self.reports[-1]


@pytest.fixture
def pushed(gateway, request):
    trader = request.getfixturevalue("trader") if "trader" in request.fixturenames else None
    pusher = Pusher(gateway, trader)
    yield pusher
    if pusher.owned:
        pusher.core.shutdown()


# --- the frames ---

def test_the_four_commands_go_out_signed_byte_for_byte(trader, gateway, pki):
    stock, account = trader.stock, trader.account
    stock_order_reply(gateway)
    placed = stock.place_order(account, stock_buy(user_def="ab1"))
    assert placed.is_success, placed.message
    working = placed.data
    assert stock.modify_price(account, stock.make_modify_price_obj(working, "66.5")).is_success
    assert stock.modify_quantity(account, stock.make_modify_quantity_obj(working, 1000), unblock=True).is_success
    assert stock.cancel_order(account, working).is_success

    frames = order_frames(gateway, 4)
    seq = working.seq_no
    assert seq == frames[0]["request_id"]
    order_of = dict(STOCK_COMMON, asty="1", comm="x0001", date="20250102", lino="0", symb="2881", txse=seq)
    bodies = [
        dict(STOCK_COMMON, _oxtp="0", clor="ab1", lino="0", losh="1", symb="2881", txcn="0", txpr="66", txpt="0",
             txsh=2000, txtr="0"),
        dict(order_of, _oxtp="15", ttpt="0", ttra="66.5"),
        dict(order_of, _asyn=2, _oxtp="20", ttva=1000),
        dict(order_of, _oxtp="30"),
    ]
    for frame, body in zip(frames, bodies):
        expected = ORDER_HEADER % frame["request_id"] + signed_params(body, pki.user_key, pki.user_serial)
        assert frame["data"] == expected.encode()
        assert frame["verify_error"] is None  # the gateway's own check of the signature
    assert [int(f["request_id"]) for f in frames] == list(range(int(seq), int(seq) + 4))


def test_without_a_certificate_commands_go_out_unsigned(gateway, pki, tmp_path, monkeypatch):
    (tmp_path / "dma_setting.json").write_text("{}")
    monkeypatch.chdir(tmp_path)
    core = RecordingSDK(url=gateway.wss_url())
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    account = core.dma_login(pki.personal_id, "pw").data[0]
    stock_order_reply(gateway)
    assert core.stock.place_order(account, stock_buy()).is_success
    params = order_frames(gateway, 1)[0]["params"]
    assert not {"_sigs", "_sigf", "_sign"} & set(params) and params["clerk"] == "32801"
    core.shutdown()


# --- results, reports and failures ---

def test_place_read_report_modify_and_cancel(trader, gateway):
    stock, account = trader.stock, trader.account
    reports = []
    trader.set_on_order(lambda err, order: reports.append((err, order)))
    report = order_push(stock_record(txse="${requestID}", ttst=10, tttm="09:00:01.000"))
    stock_order_reply(gateway, count=1, push_after=report)
    placed = stock.place_order(account, stock_buy())
    assert (placed.is_success, placed.message) == (True, None)
    order = placed.data
    assert type(order).__name__ == "OrderResult"
    assert (order.stock_no, order.buy_sell, order.price_type, order.price, order.quantity, order.market_type,
            order.order_no, order.branch_no, order.account, order.status, order.last_time) == (
        "2881", BSAction.Buy, PriceType.Limit, 66.0, 2000, MarketType.Common, "x0001", "6460", "26", 1,
        "09:00:00.000")
    assert wait_until(lambda: reports)
    err, pushed_order = reports[0]
    assert err is None and pushed_order.seq_no == order.seq_no and pushed_order.status == 10

    stock_order_reply(gateway, count=1, ttpt=0, txvp=66.5, _oxtp=15)
    changed = stock.modify_price(account, stock.make_modify_price_obj(order, "66.5"))
    assert changed.is_success and changed.data.after_price == 66.5 and changed.data.function_type == 15
    stock_order_reply(gateway, count=1, txvs=1000, _oxtp=20)
    changed = stock.modify_quantity(account, stock.make_modify_quantity_obj(order, 1000))
    assert changed.is_success and changed.data.after_qty == 1000
    stock_order_reply(gateway, count=1, txvs=0, ttst=30, _oxtp=30)
    cancelled = stock.cancel_order(account, order)
    assert cancelled.is_success and (cancelled.data.after_qty, cancelled.data.status) == (0, 30)


@pytest.mark.parametrize("unblock, asyn", [(True, 2), (False, None), (None, None), ("absent", None)])
def test_unblock_asks_for_the_non_blocking_mode_and_still_reads_the_reply(trader, gateway, unblock, asyn):
    stock_order_reply(gateway)
    kwargs = {} if unblock == "absent" else {"unblock": unblock}
    result = trader.stock.place_order(trader.account, stock_buy(), **kwargs)
    assert result.is_success and result.data.seq_no == order_frames(gateway, 1)[0]["request_id"]
    assert order_frames(gateway, 1)[0]["params"].get("_asyn") == asyn


@pytest.mark.parametrize("name, action, message", [
    ("error status", {"status": {"code": 5, "erro": "E5", "cause": "委託失敗：餘額不足"}}, "委託失敗：餘額不足"),
    ("no data status", {"status": {"code": 1, "erro": "-2200", "cause": "查無委託"}}, "查無委託"),
    ("no order record", {"status": {}}, "查無資料"),
    ("connection dropped while waiting", {"withhold": True, "then": "reset"}, OUTCOME_UNKNOWN),
])
def test_failed_replies_become_failed_results_with_their_text(trader, gateway, name, action, message):
    gateway.reply("SetXBFTXOrd", count=1, **action)
    result = trader.stock.place_order(trader.account, stock_buy())
    assert (result.is_success, result.message, result.data) == (False, message, None)


# The gateway may have acted on a request that went out before the connection ended: every
# order-changing path says so rather than report a plain closed connection.
@pytest.mark.parametrize("name, oprn, call", [
    ("batch", "BatXBFTXOrd", lambda t: t.stock.batch_place_order(t.account, [stock_buy(), stock_buy("2330")])),
    ("conditional", "AtxXBFTXORD", lambda t: t.stock.single_condition(
        t.account, days_ahead(0), days_ahead(1), StopSign.Full, condition(), condition_order())),
    ("conditional cancellation", "AtxXBFTXORD", lambda t: t.stock.cancel_condition_orders(t.account, "guid-1")),
])
def test_an_order_cut_off_after_its_request_went_out_says_its_outcome_is_unknown(trader, gateway, name, oprn, call):
    gateway.reply(oprn, count=1, withhold=True, then="reset")
    result = call(trader)
    assert (result.is_success, result.message, result.data) == (False, OUTCOME_UNKNOWN, None)
    assert len(gateway.frames(oprn=oprn)) == 1


def test_an_unreadable_order_record_is_a_failed_result(trader, gateway):
    stock_order_reply(gateway, count=1, comp="6460")  # comp must be a number
    result = trader.stock.place_order(trader.account, stock_buy())
    assert (result.is_success, result.data) == (False, None)
    assert result.message.startswith("回傳格式解析失敗: 原因 invalid type: string \"6460\"")


def test_after_logout_and_for_a_futopt_account_nothing_is_sent(trader, gateway):
    stock = trader.stock
    assert stock.place_order(trader.futopt_account, stock_buy()).message == "帳號類別錯誤"
    assert trader.logout()
    assert stock.place_order(trader.account, stock_buy()).message == "帳號類別錯誤"
    assert gateway.frames(oprn="SetXBFTXOrd") == []


def test_an_api_key_without_stock_trading_sends_nothing(gateway, pki, cert):
    core, account = apikey_login_granted(gateway, pki, cert, MARKET_DATA)
    result = core.stock.place_order(account, stock_buy())
    assert (result.is_success, result.message) == (False, "此 API KEY 未授權該功能")
    assert gateway.frames(oprn="SetXBFTXOrd") == []
    core.shutdown()


@pytest.mark.parametrize("call, text", [
    (lambda s, a: s.place_order(a, {"symbol": "2881"}),
     "argument 'py_order': 'dict' object cannot be converted to 'Order'"),
    (lambda s, a: s.place_order({}, stock_buy()), "argument 'account': 'dict' object cannot be converted to 'Account'"),
    (lambda s, a: s.place_order(a, stock_buy(), 1), "argument 'unblock': 'int' object cannot be converted to 'PyBool'"),
    (lambda s, a: s.cancel_order(a, stock_buy()), "argument 'order_res': 'Order' object cannot be converted to 'OrderResult'"),
    (lambda s, a: s.modify_price(a, None),
     "argument 'order_res': 'NoneType' object cannot be converted to 'ModifyPrice'"),
    (lambda s, a: s.place_order(a), "Stock.place_order() missing 1 required positional argument: 'py_order'"),
    (lambda s, a: s.place_order(a, stock_buy(), account=a), "Stock.place_order() got multiple values for argument 'account'"),
])
def test_wrong_arguments_raise_type_error_and_send_nothing(trader, gateway, call, text):
    with pytest.raises(TypeError) as raised:
        call(trader.stock, trader.account)
    assert str(raised.value) == text
    assert gateway.frames(oprn="SetXBFTXOrd") == []


def test_keyword_arguments_in_any_order(trader, gateway):
    stock_order_reply(gateway)
    result = trader.stock.place_order(unblock=False, py_order=stock_buy(), account=trader.account)
    assert result.is_success


def test_eight_threads_on_one_sdk_each_get_the_reply_to_their_own_order(trader, gateway):
    stock_order_reply(gateway, clor=None)
    results = {}

    def place(n):
        results[n] = trader.stock.place_order(trader.account, stock_buy(user_def=f"t{n}"))

    threads = [threading.Thread(target=place, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert all(r.is_success for r in results.values()) and len(results) == 8
    clor_by_id = {f["request_id"]: f["params"]["clor"] for f in order_frames(gateway, 8)}
    assert {n: clor_by_id[r.data.seq_no] for n, r in results.items()} == {n: f"t{n}" for n in range(8)}
    assert all(f["verify_error"] is None for f in gateway.frames(oprn="SetXBFTXOrd"))


# --- the interpreter lock while a call waits ---

def _ticks_during(call, delay):
    """Runs call() while another thread notes the time of each of its turns; returns the turns
    that fell well inside the call (away from its first and last 0.2 s)."""
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        start = time.monotonic()
        call()
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join(5)
    assert end - start >= delay - 0.05
    return [t for t in ticks if start + 0.2 < t < end - 0.2]




def _smart_answer(key="SmartOrderResponse"):
    return {"RESPONSE": {key: {"GUID": "g-1"}, "reply": {"advisory": "ok", "replyCode": "0"}}}


# Every call that waits for the gateway lets the other Python threads run meanwhile: each call's
# reply is held back 1 s while another thread counts its turns.
@pytest.mark.parametrize("oprn, reply, call", [
    ("SetXBFTXOrd",
     {"body_raw": json.dumps({"TAStatus": {"date": "20250102", "time": "090000000", "code": 0, "count": 1},
                              "XBFTXORD": stock_record()}, separators=(",", ":"))},
     lambda t, pki, cert: t.stock.place_order(t.account, stock_buy())),
    ("GetXBFTXOrd", {"body": {"XBFTXORDS": {"XBFTXORDS": []}}},
     lambda t, pki, cert: t.stock.get_order_results(t.account)),
    ("WktXBFTXAcc", {}, lambda t, pki, cert: t.accounting.inventories(t.account)),
    ("GetXBFTXOrd", {"body": {"RESPONSE": {"reply": {"advisory": "", "replyCode": "0"}, "responses": []}}},
     lambda t, pki, cert: t.stock.get_condition_order(t.account)),
    ("AtxXBFTXORD", {"body": _smart_answer()},
     lambda t, pki, cert: t.stock.single_condition(t.account, days_ahead(0), days_ahead(5), StopSign.Full,
                                                   condition(), condition_order())),
    ("AtxXBFTXORD", {"body": {"RESPONSE": {"reply": {"advisory": "刪單成功", "replyCode": "0"}}}},
     lambda t, pki, cert: t.stock.cancel_condition_orders(t.account, "g-1")),
    ("AthMFAAUTHN", None, lambda t, pki, cert: t.login(pki.personal_id, "pw", str(cert.path), cert.password)),
], ids=["order", "order query", "accounting query", "smart-order query", "smart order", "cancellation",
        "login"])
def test_other_threads_run_while_a_call_waits_for_the_gateway(trader, gateway, pki, cert, oprn, reply, call):
    if reply is None:
        reply = {"body": login_body(pki)}
    gateway.reply(oprn, count=1, status={}, delay_ms=1000, **reply)
    outcome = []
    assert len(_ticks_during(lambda: outcome.append(call(trader, pki, cert)), 1.0)) > 50
    assert outcome[0].is_success, outcome[0].message


# One thread waits in a query whose reply is held back; another calls a method on the same CoreSDK
# (it waits for the first to finish) and a pushed order report reaches its callback meanwhile.
def test_a_second_call_and_a_callback_during_a_held_query(trader, gateway):
    reports = []
    trader.set_on_order(lambda err, order: reports.append(order))
    gateway.reply("GetXBFTXOrd", count=1, status={}, delay_ms=1500)
    stock_order_reply(gateway, count=1)
    done = {}

    def held():
        trader.stock.get_order_results(trader.account)
        done["query"] = time.monotonic()

    first = threading.Thread(target=held)
    first.start()
    try:
        assert wait_until(lambda: gateway.frames(oprn="GetXBFTXOrd"))
        gateway.push(order_push(stock_record(txse="p1")))
        assert wait_until(lambda: reports, timeout=1.0) and "query" not in done
        placed = trader.stock.place_order(trader.account, stock_buy())
        done["order"] = time.monotonic()
    finally:
        first.join(10)
    assert not first.is_alive()
    assert placed.is_success, placed.message
    assert done["query"] <= done["order"]


# A smart order and a cancellation wait for their reply without the SDK mutex, as every order does:
# an order placed meanwhile on the same CoreSDK is answered while they still wait.
@pytest.mark.parametrize("body, call", [
    (_smart_answer(), lambda t: t.stock.single_condition(t.account, days_ahead(0), days_ahead(5), StopSign.Full,
                                                         condition(), condition_order())),
    ({"RESPONSE": {"reply": {"advisory": "刪單成功", "replyCode": "0"}}},
     lambda t: t.futopt.cancel_condition_orders(t.futopt_account, "g-1")),
], ids=["smart order", "cancellation"])
def test_a_smart_order_command_waits_without_the_sdk_mutex(trader, gateway, body, call):
    gateway.reply("AtxXBFTXORD", count=1, status={}, body=body, delay_ms=1500)
    stock_order_reply(gateway, count=1)
    outcome = []
    held = threading.Thread(target=lambda: outcome.append(call(trader)))
    held.start()
    try:
        assert wait_until(lambda: gateway.frames(oprn="AtxXBFTXORD"))
        placed = trader.stock.place_order(trader.account, stock_buy())
        assert placed.is_success, placed.message
        assert outcome == []
    finally:
        held.join(10)
    assert outcome[0].is_success, outcome[0].message


# Finalisation stays busy (an object's finaliser sleeps) while the reply of an order placed on a
# daemon thread arrives: that thread must end without taking the interpreter lock back (the process
# used to abort with "terminate called without an active exception").
def test_a_process_exiting_while_a_daemon_thread_waits_for_an_order_reply_exits_cleanly(gateway, pki, cert,
                                                                                       tmp_path):
    gateway.login_cert(pki.personal_id, pki.user_cert)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    body = json.dumps({"TAStatus": {"code": 0, "count": 1}, "XBFTXORD": stock_record()}, separators=(",", ":"))
    gateway.reply("SetXBFTXOrd", count=1, body_raw=body, delay_ms=800)
    script = textwrap.dedent(f"""
        import threading, time, _kavro_oqa
        from _kavro_oqa import BSAction, MarketType, Order, OrderType, PriceType, TimeInForce
        class Slow:
            def __del__(self, sleep=time.sleep):
                sleep(1.5)
        import json; json.slow = Slow()
        sdk = _kavro_oqa.CoreSDK(url={gateway.wss_url()!r})
        login = sdk.login({pki.personal_id!r}, "pw", {str(cert.path)!r}, {cert.password!r})
        print("logged in", login.is_success, flush=True)
        order = Order(BSAction.Buy, "2881", 2000, MarketType.Common, PriceType.Limit, TimeInForce.ROD,
                      OrderType.Stock, price="66")
        threading.Thread(target=sdk.stock.place_order, args=(login.data[0], order), daemon=True).start()
        time.sleep(0.3)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=30,
                          cwd=tmp_path)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "logged in True\n"
    assert len(gateway.frames(oprn="SetXBFTXOrd")) == 1


# --- the order rules ---

@pytest.mark.parametrize("order, message", [
    (stock_buy(symbol="", quantity=0), "Symbol should not be null and empty. Please recheck the symbol input."),
    (stock_buy(quantity=-1000), "Quantity must >= 1, input is -1000"),
    (stock_buy(quantity=999), "Quantity must be multiply of 1000, input is 999"),
    (stock_buy(quantity=500000), "Quantity must small or equal to 499000, input is 500000"),
    (stock_buy(quantity=1000, market_type=MarketType.Odd), "Quantity must < 1000, input is 1000"),
    (stock_buy(quantity=1000, market_type=MarketType.EmgOdd), "Quantity must < 1000, input is 1000"),
    (stock_buy(quantity=1500, market_type=MarketType.Emg), "Quantity must be multiply of 1000, input is 1500"),
    (stock_buy(quantity=999, price=None), "Quantity must be multiply of 1000, input is 999"),
    (stock_buy(price=None), "Must Provide Price"),
    (stock_buy(price="6a"), "Price should be numbers with up to 2 decimal places, input is 6a"),
    (stock_buy(price="-6"), "Price should be numbers with up to 2 decimal places, input is -6"),
    (stock_buy(price=""), "Price should be numbers with up to 2 decimal places, input is "),
    (stock_buy(price="1.2.3"), "Price should be numbers with up to 2 decimal places, input is 1.2.3"),
    (stock_buy(price_type=PriceType.Market), "Price should be empty"),
    (stock_buy(market_type=MarketType.UnSupported), "No UnSupported or UnDefined type"),
    (stock_buy(price_type=PriceType.UnDefined), "No UnSupported or UnDefined type"),
    (Order(BSAction.UnSupported, "2881", 1000, MarketType.Common, PriceType.Limit, TimeInForce.ROD, OrderType.Stock,
           price="66"), "No UnSupported or UnDefined type"),
])
def test_orders_that_break_a_rule_are_refused_before_sending(trader, gateway, order, message):
    result = trader.stock.place_order(trader.account, order)
    assert (result.is_success, result.message, result.data) == (False, message, None)
    assert gateway.frames(oprn="SetXBFTXOrd") == []


@pytest.mark.parametrize("order", [
    stock_buy(price="66.125"), stock_buy(price=".5"), stock_buy(price="0"), stock_buy(quantity=499000),
    stock_buy(quantity=999, market_type=MarketType.Odd), stock_buy(quantity=1, market_type=MarketType.IntradayOdd),
    stock_buy(quantity=999, market_type=MarketType.Emg), stock_buy(quantity=2000, market_type=MarketType.Emg),
    stock_buy(price_type=PriceType.Market, price=None), stock_buy(price_type=PriceType.LimitUp, price=None),
])
def test_orders_within_the_rules_are_sent(trader, gateway, order):
    stock_order_reply(gateway)
    assert trader.stock.place_order(trader.account, order).is_success


INVALID = "[委託單資訊] 自訂欄位包含無效字元[{}]，已清空該欄位；請使用英數字 (a-z, A-Z, 0-9)。"
TOO_LONG = "[委託單資訊] 自訂欄位長度超過10位元，您的文字[{}]，系統將進行自動截取；請檢視自訂欄位的長度。"


def test_user_def_rules_repair_the_tag_and_report_through_on_event(trader, gateway):
    # (user_def given, "clor" sent or None for none, the events in order)
    table = [
        ("ab12CD", "ab12CD", []),
        ("abcdefghij", "abcdefghij", []),
        ("", "", []),
        ("a-b_c", None, [("401", INVALID.format("-_"))]),
        ("漢字1", None, [("401", INVALID.format("漢字"))]),
        ("abcdefghijkl", "abcdefghij", [("400", TOO_LONG.format("abcdefghijkl"))]),
        ("abcdefghij-kl", None, [("401", INVALID.format("-"))]),
    ]
    stock_order_reply(gateway)
    for user_def, _, _ in table:
        assert trader.stock.place_order(trader.account, stock_buy(user_def=user_def)).is_success
    frames = order_frames(gateway, len(table))
    assert [f["params"].get("clor") for f in frames] == [sent for _, sent, _ in table]

    # The events go out also for an order that is then refused; this one also ends the sequence.
    refused = trader.stock.place_order(trader.account, stock_buy(quantity=0, user_def="x y"))
    assert refused.message == "Quantity must >= 1, input is 0"
    trader.events.wait_for("401", "401", "400", "401", "401")
    seen = [(c, t) for c, t in trader.events.seen if c in ("400", "401")]
    assert seen == [event for _, _, events in table for event in events] + [("401", INVALID.format(" "))]


# --- modification objects ---

def test_make_modify_price_obj_fills_the_change_from_the_order(pushed):
    order, stock = pushed(comm=None), pushed.stock
    change = stock.make_modify_price_obj(order, "66.5")
    assert type(change).__name__ == "ModifyPrice"
    assert (change.txse, change.order_no, change.date, change.asty, change.price_type, change.stock_no,
            change.new_price, change.new_price_type, change.market_type) == (
        "00000000007", "", "20250102", "1", PriceType.Limit, "2881", "66.5", PriceType.Limit, MarketType.Common)
    change = stock.make_modify_price_obj(order, price_type=PriceType.LimitUp)
    assert (change.new_price, change.new_price_type) == (None, PriceType.LimitUp)
    change = stock.make_modify_price_obj(order)
    assert (change.new_price, change.new_price_type) == (None, None)
    change = stock.make_modify_quantity_obj(order=order, quantity=-3000)
    assert type(change).__name__ == "ModifyQuantity"
    assert (change.txse, change.order_no, change.date, change.asty, change.market_type, change.stock_no,
            change.new_quantity) == ("00000000007", "", "20250102", "1", MarketType.Common, "2881", -3000)


def test_builders_refuse_orders_that_cannot_be_changed(pushed):
    stock = pushed.stock
    without_price_type = pushed(txpt=None)
    without_stock_no = pushed(symb=None)
    for call in [lambda: stock.make_modify_price_obj(without_price_type, "66"),
                 lambda: stock.make_modify_price_obj(without_stock_no, "66"),
                 lambda: stock.make_modify_quantity_obj(without_stock_no, 1000)]:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == CAN_NOT_MODIFY
    assert stock.make_modify_quantity_obj(without_price_type, 1000).new_quantity == 1000
    with pytest.raises(OverflowError):
        stock.make_modify_quantity_obj(without_price_type, 2**63)
    with pytest.raises(TypeError, match="^argument 'price_type': 'str' object cannot be converted to 'PriceType'$"):
        stock.make_modify_price_obj(without_price_type, "66", "Limit")


def test_cancel_of_an_order_without_stock_no_sends_nothing(trader, gateway, pushed):
    result = trader.stock.cancel_order(trader.account, pushed(symb=None))
    assert (result.is_success, result.message) == (False, CAN_NOT_MODIFY)
    assert gateway.frames(oprn="SetXBFTXOrd") == []


# (new_price, new_price_type, the order's price_type, the refusal or None when it is sent)
PRICE_CHANGES = [
    (None, PriceType.Limit, PriceType.Limit, "Must Provide Price"),
    (None, PriceType.Market, PriceType.Limit, "MarketPrice cannot change from others"),
    (None, PriceType.Market, PriceType.Market, "MarketPrice cannot change from others"),
    (None, PriceType.LimitUp, PriceType.Limit, None),
    (None, PriceType.UnSupported, PriceType.Limit, "No UnSupported or UnDefined type"),
    (None, None, PriceType.Limit, "Not enough parameter to modify price"),
    ("abc", None, PriceType.Limit, None),
    ("66", PriceType.UnDefined, PriceType.Limit, "No UnSupported or UnDefined type"),
    ("66", PriceType.Reference, PriceType.Limit, "Price should be empty"),
    ("66", PriceType.Limit, PriceType.Market, "MarketPrice cannot change to others"),
    ("6a", PriceType.Limit, PriceType.Limit, "Price should be numbers with up to 2 decimal places, input is 6a"),
    ("66.125", PriceType.Limit, PriceType.Limit, None),
]


@pytest.mark.parametrize("new_price, new_price_type, price_type, refusal", PRICE_CHANGES)
def test_price_change_checks(trader, gateway, pushed, new_price, new_price_type, price_type, refusal):
    change = trader.stock.make_modify_price_obj(pushed(), "1")
    change.new_price, change.new_price_type, change.price_type = new_price, new_price_type, price_type
    stock_order_reply(gateway)
    result = trader.stock.modify_price(trader.account, change)
    assert (result.is_success, result.message) == (refusal is None, refusal)
    sent = gateway.frames(oprn="SetXBFTXOrd")
    if refusal is None:
        params = order_frames(gateway, 1)[0]["params"]
        # The request codes of the two price types that pass: Limit "0", LimitUp "1".
        code = None if new_price_type is None else "0" if new_price_type == PriceType.Limit else "1"
        assert (params.get("ttra"), params.get("ttpt")) == (new_price, code)
    else:
        assert sent == []


@pytest.mark.parametrize("market_type, quantity, refusal", [
    (MarketType.Odd, 999, None), (MarketType.Odd, 1000, "Quantity must < 1000, input is 1000"),
    (MarketType.IntradayOdd, -5, None),
    (MarketType.Emg, 999, None), (MarketType.Emg, 1000, None), (MarketType.Emg, 2000, None),
    (MarketType.Emg, 1500, "Quantity must be multiply of 1000, input is 1500"),
    (MarketType.Common, 1500, "Quantity must be multiply of 1000, input is 1500"),
    (MarketType.Common, 0, None), (MarketType.Common, -1000, None), (MarketType.Common, 600000, None),
])
def test_quantity_change_checks(trader, gateway, pushed, market_type, quantity, refusal):
    change = trader.stock.make_modify_quantity_obj(pushed(), quantity)
    change.market_type = market_type
    stock_order_reply(gateway)
    result = trader.stock.modify_quantity(trader.account, change)
    assert (result.is_success, result.message) == (refusal is None, refusal)
    assert len(gateway.frames(oprn="SetXBFTXOrd")) == (refusal is None)


# --- settable attributes ---

@pytest.mark.parametrize("attribute, value, error, message", [
    ("market_type", None, TypeError, "argument 'market_type': 'NoneType' object cannot be converted to 'MarketType'"),
    ("market_type", 0, TypeError, "argument 'market_type': 'int' object cannot be converted to 'MarketType'"),
    ("filled_qty", 2**31, OverflowError, "out of range integral type conversion attempted"),
    ("quantity", 2**63, OverflowError, None),
    ("is_pre_order", 1, TypeError, "argument 'is_pre_order': 'int' object cannot be converted to 'PyBool'"),
    ("date", 20250102, TypeError, "argument 'date': 'int' object cannot be converted to 'PyString'"),
    ("price", "66", TypeError, "argument 'price': must be real number, not str"),
    ("details", "xy", TypeError, "argument 'details': Can't extract `str` to `Vec`"),
    ("details", 5, TypeError, "argument 'details': 'int' object cannot be converted to 'Sequence'"),
    ("details", [1], TypeError, "argument 'details': 'int' object cannot be converted to 'OrderDetail'"),
])
def test_order_result_refuses_wrong_values_and_keeps_the_old_one(pushed, attribute, value, error, message):
    order = pushed(XBFTXSTTS={"XBFTXSTTS": []})
    before = getattr(order, attribute)
    with pytest.raises(error) as raised:
        setattr(order, attribute, value)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message
    assert getattr(order, attribute) == before


def test_order_result_accepts_values_of_its_kinds(pushed):
    detail = {"tttp": 10, "tttm": "09:00:01", "ttov": 2000, "ttva": 1000, "ttst": 2}
    order = pushed(XBFTXSTTS={"XBFTXSTTS": [detail, dict(detail, tttm="09:00:02")]})
    order.buy_sell = None
    order.quantity = 2**31
    order.status = True
    order.price = 10
    order.details = tuple(order.details)[::-1]
    assert (order.buy_sell, order.quantity, order.status, order.price) == (None, 2**31, 1, 10.0)
    assert [d.modified_time for d in order.details] == ["09:00:02", "09:00:01"]
    assert order.details is not order.details and order.details[0] is not order.details[0]
    assert "    quantity: 2147483648,\n" in repr(order) and "    buy_sell: None,\n" in repr(order)


def test_written_values_are_what_the_next_call_sends(trader, gateway, pushed):
    change = trader.stock.make_modify_price_obj(pushed(), "66")
    with pytest.raises(TypeError) as raised:
        change.new_price = 10.5
    assert str(raised.value) == "argument 'new_price': 'float' object cannot be converted to 'PyString'"
    change.new_price = "10.5"
    change.order_no = "y0002"
    stock_order_reply(gateway)
    assert trader.stock.modify_price(trader.account, change).is_success
    params = order_frames(gateway, 1)[0]["params"]
    assert (params["ttra"], params["comm"]) == ("10.5", "y0002")


@pytest.mark.parametrize("make, attributes", [
    (lambda s, o: o, ["function_type", "seq_no", "details", "error_message", "market_type"]),
    (lambda s, o: s.make_modify_price_obj(o, "1"), ["txse", "new_price", "new_price_type", "price_type"]),
    (lambda s, o: s.make_modify_quantity_obj(o, 1000), ["txse", "new_quantity", "market_type"]),
])
def test_settable_attributes_cannot_be_deleted(pushed, make, attributes):
    obj = make(pushed.stock, pushed())
    for name in attributes:
        before = getattr(obj, name)
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(obj, name)
        assert getattr(obj, name) == before
    with pytest.raises(AttributeError):
        obj.not_an_attribute = 1


def test_modification_classes_docs_text_forms_and_types(pushed):
    stock, order = pushed.stock, pushed()
    price, quantity = stock.make_modify_price_obj(order, "1"), stock.make_modify_quantity_obj(order, 1000)
    price_class, quantity_class = type(price), type(quantity)
    assert [price_class.txse.__doc__, price_class.new_price.__doc__, price_class.market_type.__doc__,
            price_class.price_type.__doc__] == ["委託單號", "異動後有效價格", "盤別", None]
    assert [quantity_class.new_quantity.__doc__, quantity_class.market_type.__doc__] == ["異動後有效總量", None]
    assert type(order).date.__doc__ == "日期 v"
    assert repr(price).startswith("<_kavro_oqa.ModifyPrice object at ")
    assert str(quantity).startswith("<_kavro_oqa.ModifyQuantity object at ")
    assert price_class.__doc__ is None and quantity_class.__doc__ is None
    for cls in (price_class, quantity_class, type(order)):
        with pytest.raises(TypeError, match="^No constructor defined$"):
            cls()
    assert stock.make_modify_price_obj(order, "1") is not price
    with pytest.raises(TypeError, match="^argument 'new_quantity': "):
        quantity.new_quantity = "1000"


@pytest.mark.skipif(sys.version_info >= (3, 12),
                    reason="from 3.12 on a collection runs only between bytecodes, never inside a read")
def test_a_write_while_a_read_of_the_same_object_is_in_progress_is_refused(pushed):
    """A read holds the object while it builds its value; Python code that runs meanwhile (here a
    collector callback, started by the allocation of the list that a read of `details` builds) and
    writes to the same object is refused with RuntimeError, and the object keeps its value."""
    detail = {"tttm": "09:00:01"}
    order = pushed(XBFTXSTTS={"XBFTXSTTS": [detail, detail]}, clor="kept")
    outcomes = []

    def on_collect(phase, info):
        if phase == "start":
            try:
                order.user_def = "written"
                outcomes.append("written")
            except RuntimeError as e:
                outcomes.append(str(e))

    kept = []
    threshold = gc.get_threshold()
    gc.callbacks.append(on_collect)
    gc.set_threshold(1)
    try:
        for _ in range(500):  # enough to drain the interpreter's free lists, so lists are new
            kept.append(order.details)
            order.user_def = "kept"
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(on_collect)
    assert "Already borrowed" in outcomes
    assert order.user_def == "kept"


# --- the classes ---

def test_order_class_constructor_and_text_form():
    assert Order.__text_signature__ == (
        "(buy_sell, symbol, quantity, market_type, price_type, time_in_force, order_type, price=None, "
        "user_def=None)")
    assert Order.__doc__ == ""
    order = Order(symbol="2881", buy_sell=BSAction.Sell, quantity=1000, market_type=MarketType.Odd,
                  price_type=PriceType.Limit, time_in_force=TimeInForce.IOC, order_type=OrderType.DayTrade,
                  price="66.5")
    expected = ('Order {\n    buy_sell: Sell,\n    symbol: "2881",\n    price: Some(\n        "66.5",\n    ),\n'
                '    quantity: 1000,\n    market_type: Odd,\n    price_type: Limit,\n    time_in_force: IOC,\n'
                '    order_type: DayTrade,\n    user_def: None,\n}')
    assert str(order) == repr(order) == expected
    for name in ("symbol", "price", "buy_sell"):
        with pytest.raises(AttributeError):
            getattr(order, name)
    assert Order(BSAction.Buy, "", 0, MarketType.Common, PriceType.Market, TimeInForce.ROD, OrderType.Stock)
    with pytest.raises(TypeError, match="^argument 'quantity': "):
        Order(BSAction.Buy, "2881", "1000", MarketType.Common, PriceType.Limit, TimeInForce.ROD, OrderType.Stock)
    with pytest.raises(TypeError, match="^argument 'buy_sell': 'int' object cannot be converted to 'BSAction'$"):
        Order(0, 5, 1000, MarketType.Common, PriceType.Limit, TimeInForce.ROD, OrderType.Stock)
    with pytest.raises(OverflowError):
        Order(BSAction.Buy, "2881", 2**63, MarketType.Common, PriceType.Limit, TimeInForce.ROD, OrderType.Stock)
    with pytest.raises(TypeError, match=r"^Order.__new__\(\) missing 1 required positional argument: 'order_type'$"):
        Order(BSAction.Buy, "2881", 1000, MarketType.Common, PriceType.Limit, TimeInForce.ROD)
    with pytest.raises(TypeError):
        type("Mine", (Order,), {})


def test_stock_method_table(gateway):
    from _kavro_oqa import CoreSDK  # noqa: PLC0415
    core = CoreSDK(url=gateway.wss_url())
    stock = type(core.stock)
    assert stock.__doc__ == ("Stock trading function\n\nFunction include : place_order() ,  modify_price(), "
                             "cancel_order() …etc")
    expected = {
        "place_order": ("($self, account, py_order, unblock=None)", "Send in a new order"),
        "cancel_order": ("($self, account, order_res, unblock=None)", "Cancel an active order"),
        "modify_price": ("($self, account, order_res, unblock=None)", "Modify order price"),
        "modify_quantity": ("($self, account, order_res, unblock=None)", "Modify order quantity"),
        "make_modify_price_obj": ("($self, order, price=None, price_type=None)", "Set price change for order"),
        "make_modify_quantity_obj": ("($self, order, quantity)", "Set quantity change for order"),
        "batch_place_order": ("($self, account, orders)", "Send in a new batch order"),
        "batch_modify_quantity": ("($self, account, orders)", "Batch modify order quantity"),
        "batch_modify_price": ("($self, account, orders)", "Batch Modify order price"),
        "batch_cancel_order": ("($self, account, orders)", "Batch cancel  active order"),
        "batch_order_lists": ("($self, account)", "Get batch order record list"),
        "batch_order_detail": ("($self, account, batch)", "Check execution status of  batch list"),
    }
    for name, (signature, summary) in expected.items():
        method = getattr(stock, name)
        assert method.__text_signature__ == signature
        assert method.__doc__.startswith(summary + "\n\nArgs:\n") and "\nReturn:\n" in method.__doc__
    core.shutdown()
