"""CoreSDK and TesmiRealtime from Python, against the fake gateway process."""
import contextlib
import gc
import inspect
import os
import socket
import subprocess
import sys
import textwrap
import threading
import time
import weakref
from pathlib import Path
from urllib.parse import urlsplit

import pytest

import _kavro_oqa
from _kavro_oqa import CoreSDK, TesmiRealtime
from gateway_client import GatewayError
from sdk_helpers import (CLOSED, FILL_PUSH, ORDER_PUSH, Events, login_body, recording_sdk, stock_buy, stock_order_reply,
                         ticks_during, wait_until)

ROOT = Path(__file__).resolve().parents[2]
REALTIME = ["realtime_rest_url", "realtime_ws_normal_url", "realtime_ws_speed_url"]


def thread_count():
    """The threads of this process but the log's writer ("kavro-log"), which the process's first CoreSDK
    starts and the process keeps: whichever test of a worker comes first counts the same."""
    count = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                count += comm.read().strip() != "kavro-log"
        except (FileNotFoundError, ProcessLookupError):  # a thread that ended meanwhile: before the open,
            pass  # or between the open and the read
    return count


@pytest.fixture
def sdk(gateway):
    core = recording_sdk(gateway)
    yield core
    core.shutdown()


@pytest.fixture
def dma_dir(tmp_path, monkeypatch):
    (tmp_path / "dma_setting.json").write_text("{}")
    monkeypatch.chdir(tmp_path)
    return tmp_path


# One row per login: (method, the gateway operation it ends with, call).
LOGINS = [
    ("login", "AthMFAAUTHN", lambda sdk, pki, cert: sdk.login(pki.personal_id, "pw", str(cert.path), cert.password)),
    ("apikey_login", "AthMFAAUTHN",
     lambda sdk, pki, cert: sdk.apikey_login(pki.personal_id, "key", str(cert.path), cert.password)),
    ("dma_login", "AthPWDAUTHN", lambda sdk, pki, cert: sdk.dma_login(pki.personal_id, "pw")),
    ("apikey_dma_login", "AthAPIAUTHN", lambda sdk, pki, cert: sdk.apikey_dma_login(pki.personal_id, "key")),
]


# --- TesmiRealtime ---

def test_tesmi_realtime_hands_out_three_distinct_built_in_urls_on_the_class():
    urls = [getattr(TesmiRealtime, name)() for name in REALTIME]
    parts = [urlsplit(url) for url in urls]
    assert [p.scheme for p in parts] == ["https", "wss", "wss"]
    assert all(p.path == "/marketdata" and not p.query for p in parts)
    assert len({p.hostname for p in parts}) == 3
    for name in REALTIME:
        method = getattr(TesmiRealtime, name)
        assert method.__text_signature__ == "()" and not method.__doc__
        with pytest.raises(TypeError):
            method(1)
    assert TesmiRealtime.__doc__ is None
    with pytest.raises(TypeError, match="^No constructor defined$"):
        TesmiRealtime()


# --- construction ---

def test_class_signature_and_method_table():
    assert CoreSDK.__text_signature__ == "(pong_inteval=None, missed_count=None, url=None)"
    assert CoreSDK.__doc__ == ""
    assert [p.name for p in inspect.signature(CoreSDK).parameters.values()] == ["pong_inteval", "missed_count", "url"]
    assert CoreSDK.login.__text_signature__ == "($self, personal_id, pass, cert_path, cert_pass=None)"
    assert CoreSDK.login.__doc__.startswith("Login Kavro Oqa with Your Account")
    assert CoreSDK.realtime_ws_url.__text_signature__ == "($self, mode)"
    assert CoreSDK.shutdown.__doc__.startswith("Stop the background callback thread and release the registered")
    assert CoreSDK.set_on_event.__text_signature__ == "($self, callback)"
    assert CoreSDK.dma_login.__doc__.startswith("DMA login (password, without certificate)\n")
    assert CoreSDK.logout.__doc__.startswith("Log out and close the connection to the gateway\n")
    for name, first in [("set_on_order", "(error, OrderResult) for the stock order reports"),
                        ("set_on_order_changed", "(error, OrderResult) for the pushed changes of stock"),
                        ("set_on_filled", "(error, FilledData) for the pushed stock fills"),
                        ("set_on_futopt_order", "(error, FutOptOrderResult) for the futures/options order"),
                        ("set_on_order_futopt_changed", "(error, FutOptOrderResult) for the pushed changes of"),
                        ("set_on_futopt_filled", "(error, FutOptFilledData) for the pushed futures/options"),
                        ("set_on_event", "(code, text) for the CoreSDK's events")]:
        doc = getattr(CoreSDK, name).__doc__
        assert doc.startswith("Register callback" + first), name
        assert doc.endswith("An object that cannot be called is accepted, and what\nit would receive is then "
                            "dropped, as is an exception that the callable raises."), name
    assert CoreSDK.futopt.__doc__.startswith("Future / Option trading function\n")
    assert CoreSDK.stock.__doc__ is None


@pytest.mark.parametrize("kwargs, error, text", [
    ({"pong_inteval": -1}, OverflowError, None),
    ({"pong_inteval": "30"}, TypeError, "argument 'pong_inteval': "),
    ({"missed_count": 2**63}, OverflowError, None),
    ({"url": 5}, TypeError, "argument 'url': "),
    ({"url": "not a url"}, ValueError, "ConfigUrl error, "),
])
def test_bad_arguments_raise_before_anything_starts(kwargs, error, text):
    before = thread_count()
    with pytest.raises(error) as raised:
        CoreSDK(**kwargs)
    if text is not None:
        assert str(raised.value).startswith(text)
    # Threads of earlier tests may still be ending; none may have been added.
    assert wait_until(lambda: thread_count() <= before)


def test_a_gateway_that_cannot_be_reached_raises_value_error():
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
    before = thread_count()
    with pytest.raises(ValueError):
        CoreSDK(url=f"wss://127.0.0.1:{port}/LUMO/QRVDWS")
    assert wait_until(lambda: thread_count() == before)


def test_each_attribute_read_is_a_new_operation_object_and_keeps_the_sdk(gateway):
    core = CoreSDK(url=gateway.wss_url())
    a, b = core.stock, core.stock
    assert a is not b and type(a) is type(b)
    assert [type(getattr(core, n)).__name__ for n in ("stock", "accounting", "futopt", "futopt_accounting")] == [
        "Stock", "Accounting", "Futopt", "FutoptAccounting"]
    for name in ("Stock", "Accounting", "Futopt", "FutoptAccounting"):
        assert not hasattr(_kavro_oqa, name)
    with pytest.raises(AttributeError):
        core.stock = a
    # The connection lives while an operation object taken from the CoreSDK lives.
    del core, b
    gc.collect()
    time.sleep(0.1)
    assert any(c["open"] for c in gateway.connections())
    del a
    gateway.wait_closed(timeout=5)


# --- logins ---

@pytest.mark.parametrize("method, oprn, call", LOGINS, ids=[row[0] for row in LOGINS])
def test_each_login_returns_its_accounts_in_a_successful_result(sdk, gateway, pki, cert, dma_dir, method, oprn, call):
    gateway.reply(oprn, status={}, body=login_body(pki))
    result = call(sdk, pki, cert)
    assert type(result).__name__ == "CustomReturnType" and not hasattr(_kavro_oqa, "CustomReturnType")
    assert (result.is_success, result.message) == (True, None)
    assert [(a.name, a.branch_no, a.account, a.account_type) for a in result.data] == [
        ("王小明", "6460", "26", "stock"), ("王小明", "6461", "1234567", "futopt")]
    assert type(result.data[0]).__name__ == "Account" and type(result.data[0]).__doc__ == "Account"
    sdk.events.wait_for("200")


@pytest.mark.parametrize("case", ["wrong cert password", "missing cert", "refused", "no usable account",
                                  "key not the certificate's", "dma settings missing", "dma address"])
def test_failed_logins_return_the_error_text(sdk, gateway, pki, cert, tmp_path, monkeypatch, case):
    monkeypatch.chdir(tmp_path)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    if case == "wrong cert password":
        result, text = sdk.login(pki.personal_id, "pw", str(cert.path), "wrong"), "certificate key error"
    elif case == "missing cert":
        missing = str(tmp_path / "missing.p12")
        result = sdk.login(pki.personal_id, "pw", missing)
        text = "The cert file location my be wrong No such file or directory"
    elif case == "refused":
        gateway.reply("AthMFAAUTHN", status={"code": 1, "erro": "E001", "cause": "帳號或密碼錯誤 \"x\"\n"})
        result, text = sdk.login(pki.personal_id, "pw", str(cert.path), cert.password), \
            "Login Error, 帳號或密碼錯誤 \"x\"\n"
    elif case == "no usable account":
        gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki, [CLOSED]))
        result = sdk.login(pki.personal_id, "pw", str(cert.path), cert.password)
        text = ("身分驗證成功。若您已簽署API風險聲明書，權限將於隔日自動開通。（若尚未簽署，請先簽署後再重新連線測試，"
                "完成後次日開通。）")
    elif case == "key not the certificate's":
        # The signed step's signature does not verify with the certificate: the step is not sent.
        p12 = pki.p12["mismatched_key"]
        result, text = sdk.login(pki.personal_id, "pw", str(p12.path), p12.password), "Private Key Error"
        assert len(gateway.frames(oprn="AthMFAAUTHN")) == 1
    elif case == "dma settings missing":
        result, text = sdk.dma_login(pki.personal_id, "pw"), \
            "The DMA settint file location my be wrong ./dma_setting.json"
    else:
        (tmp_path / "dma_setting.json").write_text("{}")
        body = login_body(pki)
        body["XPSAUTHN"]["lmor"] = "gw//10.9.9.9"
        gateway.reply("AthAPIAUTHN", status={}, body=body)
        result, text = sdk.apikey_dma_login(pki.personal_id, "key"), "您無申請DMA權限或與申請IP不符，請與營業員聯絡"
    assert (result.is_success, result.message, result.data) == (False, text, None)
    assert str(result) == f"Result {{\n  is_success: False,\n  message: {text},\n  data: None\n}}"


def test_login_arguments_are_checked_by_name(sdk):
    with pytest.raises(TypeError, match=r"^CoreSDK.login\(\) missing 1 required positional argument: 'cert_path'$"):
        sdk.login("A123456789", "pw")
    with pytest.raises(TypeError, match="^argument 'cert_pass': "):
        sdk.login("A123456789", "pw", "/x.p12", 5)
    with pytest.raises(TypeError, match="^argument 'pass': "):
        sdk.dma_login(**{"personal_id": "A123456789", "pass": None})


def test_a_certificate_path_with_a_null_byte_is_refused_before_anything_happens(sdk, gateway, cert):
    # The operating system would open the path cut short at the NUL byte.
    for login in (sdk.login, sdk.apikey_login):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            login("A123456789", "pw", str(cert) + "\0.bak", "pw")
    assert gateway.frames() == []


def test_logout_is_always_true_and_the_sdk_logs_in_again(sdk, gateway, pki, cert):
    assert sdk.logout() is True
    assert sdk.logout() is True
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    assert sdk.login(pki.personal_id, "pw", str(cert.path), cert.password).is_success
    assert sdk.logout() is True
    sdk.events.wait_for("302")  # the connection has ended; the next login opens a new one
    assert sdk.login(pki.personal_id, "pw", str(cert.path), cert.password).is_success


def test_login_straight_after_logout_connects_afresh_and_stays_logged_in(sdk, gateway, pki, cert):
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    assert sdk.login(pki.personal_id, "pw", str(cert.path), cert.password).is_success
    for _ in range(3):
        assert sdk.logout() is True
        result = sdk.login(pki.personal_id, "pw", str(cert.path), cert.password)
        assert (result.is_success, result.message) == (True, None)
    # Each logout's disconnect is reported before the next connection's events, so the last login
    # holds: an operation that needs a login goes through.
    sdk.events.wait_for("100", "200", *["302", "100", "200"] * 3)
    gateway.reply("XCPRecover", status={}, body={"RECs": {"RECs": []}})
    assert sdk.recover_event_data().is_success
    assert len(gateway.connections()) == 4


# --- market data and recovery ---

def test_realtime_ws_url_defaults_and_mode_check(sdk):
    assert sdk.realtime_ws_url("normal") == TesmiRealtime.realtime_ws_normal_url()
    assert sdk.realtime_ws_url("speed") == TesmiRealtime.realtime_ws_speed_url()
    for mode in ["Speed", " speed", "normal ", "", "NORMAL"]:
        with pytest.raises(ValueError) as raised:
            sdk.realtime_ws_url(mode)
        assert str(raised.value) == f"invalid mode: {mode}, expected 'speed' or 'normal'"
    with pytest.raises(TypeError, match="^argument 'mode': "):
        sdk.realtime_ws_url(1)


def test_exchange_realtime_token_failure_raises_value_error_with_the_text(sdk, gateway, pki, cert):
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    assert sdk.login(pki.personal_id, "pw", str(cert.path), cert.password).is_success
    gateway.reply("Ath3rdAUTHN", status={"code": 1, "erro": "E9", "cause": "授權失敗"})
    with pytest.raises(ValueError, match="^Login Error, 授權失敗$"):
        sdk.exchange_realtime_token()


def test_recover_event_data_before_and_after_login(sdk, gateway, pki, cert):
    result = sdk.recover_event_data()
    assert (result.is_success, result.message, result.data) == (False, "Not Login Error", None)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    assert sdk.login(pki.personal_id, "pw", str(cert.path), cert.password).is_success
    recs = [{"ptid": "26", "comp": 6460, "domn": 1, "mode": 0, "subj": "XBFTXORD", "count": 3},
            {"ptid": "1234567", "comp": 6461, "domn": 2, "mode": 0, "subj": "XBFTXFIL", "count": 1}]
    gateway.reply("XCPRecover", status={}, body={"RECs": {"RECs": recs}})
    result = sdk.recover_event_data()
    assert result.is_success and result.message is None
    assert [(r.branch_no, r.account, r.account_type, r.recover_type, r.recover_count) for r in result.data] == [
        ("6460", "26", "stock", "order", 3), ("6461", "1234567", "futopt", "filled", 1)]
    assert repr(result.data[0]).startswith("Recover {\n    branch_no: \"6460\",")


# --- callbacks ---

def test_events_reach_on_event_in_order(gateway, pki, cert):
    core = CoreSDK(url=gateway.wss_url())
    events = Events()
    core.set_on_event(events)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))

    def login():
        return core.login(pki.personal_id, "pw", str(cert.path), cert.password)

    events.wait_for("100")
    assert login().is_success
    events.wait_for("200")
    gateway.close()
    events.wait_for("300")
    assert login().is_success
    events.wait_for("100", "200")
    assert core.logout()
    events.wait_for("302")
    # A failed signed step, then the connection ends: reported as a failed login.
    gateway.reply("AthMFAAUTHN", count=1, status={}, body=login_body(pki))
    gateway.reply("AthMFAAUTHN", count=1, status={"code": 1, "erro": "E1", "cause": "簽章錯誤"})
    assert login().message == "Login Error, 簽章錯誤"
    events.wait_for("100")
    gateway.close()
    events.wait_for("303")
    core.shutdown()
    # Dropped before the next one is made: the drop lets other threads run meanwhile, and the next
    # one's dispatcher would deliver its first event before set_on_event.
    del core

    # Pongs that do not come back.
    core = CoreSDK(url=gateway.wss_url(), pong_inteval=1, missed_count=1)
    core.set_on_event(events)
    gateway.configure(answer_pings=False)
    events.wait_for("301", timeout=10)
    core.shutdown()
    codes = events.codes()
    assert [c for c in codes if c in ("100", "200", "300", "302", "303", "301")][:9] == [
        "100", "200", "300", "100", "200", "302", "100", "303", "100"]
    assert "301" in codes[9:]
    assert dict(events.seen)["303"] == "login failed" and dict(events.seen)["302"] == "manual disconnect"


def test_a_push_over_64_mib_ends_the_connection_and_the_next_login_connects_afresh(trader, gateway, pki, cert):
    trader.events.wait_for("100", "200")
    # The gateway's own send fails as the connection goes.
    with contextlib.suppress(GatewayError):
        gateway.push(ORDER_PUSH + '{"_pad":"' + "x" * (65 << 20) + '"}')
    trader.events.wait_for("300", timeout=10)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    assert trader.login(pki.personal_id, "pw", str(cert.path), cert.password).is_success
    stock_order_reply(gateway, count=1)
    placed = trader.stock.place_order(trader.account, stock_buy())
    assert placed.is_success, placed.message
    assert len(gateway.connections()) == 2


def test_pushed_reports_and_fills_reach_their_callables(sdk, gateway):
    seen = []
    sdk.set_on_order(lambda err, order: seen.append(("order", err, order)))
    sdk.set_on_order_changed(lambda err, order: seen.append(("changed", err, order)))
    sdk.set_on_filled(lambda err, fill: seen.append(("filled", err, fill)))
    order = '"domn":1,"date":"2024/03/15","comp":6460,"sett":"26","symb":"2330"'
    gateway.push(ORDER_PUSH + "{" + order + ',"txse":"a1"}')
    gateway.push(FILL_PUSH + '{"date":"2024/03/15","comp":6460,"sett":"26","comm":"o","symb":"2881","losh":1,'
                 '"txtr":0,"txse":"a3","fxse":"f","agpr":1,"agsh":1000,"fxpr":1,"fxtm":"t"}')
    gateway.push(ORDER_PUSH + "{" + order + ',"txse":"a2","_oxtp":20,"txen":"Rejected","txec":"E1"}')
    assert wait_until(lambda: len(seen) == 3)
    (k0, e0, o0), (k1, e1, f1), (k2, e2, o2) = seen
    assert (k0, e0, o0.seq_no, o0.branch_no, o0.account) == ("order", None, "a1", "6460", "26")
    assert (k1, e1, f1.seq_no, f1.filled_qty) == ("filled", None, "a3", 1000)
    assert (k2, e2, o2.seq_no) == ("changed", "[Rejected]E1", "a2")
    assert type(o0).__name__ == "OrderResult" and repr(o0).startswith("OrderResult {")
    o0.seq_no = "changed"  # an order result handed to a callable is the program's own copy
    assert o0.seq_no == "changed"


def test_a_raising_callable_does_not_stop_later_deliveries(sdk, gateway, monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    seen = []

    def flaky(err, fill):
        seen.append(fill.seq_no)
        if len(seen) == 1:
            raise RuntimeError("callable failed")

    sdk.set_on_filled(flaky)
    for seq in ("f1", "f2", "f3"):
        gateway.push(FILL_PUSH + '{"date":"d","comp":6460,"sett":"26","comm":"o","symb":"2881","losh":1,"txtr":0,'
                     f'"txse":"{seq}","fxse":"f","agpr":1,"agsh":1,"fxpr":1,"fxtm":"t"}}')
    assert wait_until(lambda: len(seen) == 3)
    assert seen == ["f1", "f2", "f3"] and unraisable == []


# A callable that calls its CoreSDK while another thread's query on it waits for a late reply waits for that
# query (it holds the SDK lock for its whole wait), and the callback behind it waits as long; nothing deadlocks.
def test_a_callable_calling_its_core_sdk_waits_for_the_query_in_progress_and_holds_up_the_next(trader, gateway):
    gateway.reply("WktXBFTXAcc", count=1, delay_ms=1500)
    ended = {}

    def on_order(err, order):
        if order.seq_no == "a1":
            trader.accounting.inventories(trader.account)
        ended[order.seq_no] = time.monotonic()

    trader.set_on_order(on_order)

    def push_during_the_query():
        gateway.wait_frames(1, oprn="WktXBFTXAcc")
        for seq in ("a1", "a2"):
            gateway.push(ORDER_PUSH + '{"domn":1,"date":"d","comp":6460,"sett":"26","txse":"%s"}' % seq)
        ended["pushed"] = time.monotonic()

    pusher = threading.Thread(target=push_during_the_query)
    pusher.start()
    trader.accounting.inventories(trader.account)
    pusher.join(5)
    assert wait_until(lambda: len(ended) == 3, timeout=5)
    assert len(gateway.frames(oprn="WktXBFTXAcc")) == 2
    # The query's reply came 1.5 s after its request, and the pushes right after the request.
    assert ended["pushed"] + 1.0 < ended["a1"] <= ended["a2"]


def test_shutdown_returns_within_two_seconds_while_a_callable_sleeps(sdk, gateway):
    entered = threading.Event()
    sdk.set_on_order(lambda err, order: (entered.set(), time.sleep(2.4)))
    gateway.push(ORDER_PUSH + '{"domn":1,"date":"d","comp":6460,"sett":"26","txse":"a1"}')
    assert entered.wait(5)
    start = time.monotonic()
    assert sdk.shutdown() is None
    assert time.monotonic() - start < 2.5
    # The SDK itself keeps working after shutdown.
    assert sdk.logout() is True


def test_after_shutdown_no_callable_runs(sdk, gateway):
    seen = []
    sdk.shutdown()
    sdk.set_on_order(lambda err, order: seen.append(order))
    gateway.push(ORDER_PUSH + '{"domn":1,"date":"d","comp":6460,"sett":"26","txse":"a1"}')
    time.sleep(0.3)
    assert seen == []
    start = time.monotonic()
    sdk.shutdown()
    assert time.monotonic() - start < 0.1


def test_a_callable_referring_to_its_core_sdk_does_not_keep_it_alive(gateway):
    class Sub(CoreSDK):
        def on_event(self, code, text):
            pass

    # Counted before the CoreSDK exists: a thread of an earlier test may end meanwhile, so the
    # count is compared with "at most", never with "fewer than after creation".
    before = thread_count()
    core = Sub(url=gateway.wss_url())
    core.set_on_event(core.on_event)  # a bound method: the CoreSDK and its callable form a cycle
    ref = weakref.ref(core)
    del core
    assert ref() is not None
    gc.collect()
    assert ref() is None
    gateway.wait_closed(timeout=5)
    assert wait_until(lambda: thread_count() <= before)


def test_a_subclass_can_be_created_and_other_classes_refuse_subclassing(gateway):
    class Mine(CoreSDK):
        def hello(self):
            return "hi"

    core = Mine(url=gateway.wss_url())
    assert core.hello() == "hi" and isinstance(core, CoreSDK)
    core.shutdown()
    with pytest.raises(TypeError):
        class Nope(TesmiRealtime):  # noqa: F841
            pass


# The second case has the callable still running when the interpreter finalises: its sleep ends
# while finalisation is under way (an object's finaliser keeps it busy), so the dispatcher thread
# meets a finalising interpreter on its way back.
EXIT_CASES = {
    "idle": ("", "seen.append(code)"),
    "callable running": ("""
        class Slow:
            def __del__(self, sleep=time.sleep):
                sleep(0.6)
        import json; json.slow = Slow()
    """, "(seen.append(code), time.sleep(0.2))"),
}


@pytest.mark.parametrize("case", EXIT_CASES)
def test_a_process_exiting_with_a_live_core_sdk_and_callable_exits_cleanly(gateway, case):
    setup, body = EXIT_CASES[case]
    script = "import _kavro_oqa, time\n" + textwrap.dedent(setup) + textwrap.dedent(f"""
        seen = []
        sdk = _kavro_oqa.CoreSDK(url={gateway.wss_url()!r})
        sdk.set_on_event(lambda code, text: {body})
        deadline = time.monotonic() + 5
        while "100" not in seen and time.monotonic() < deadline:
            time.sleep(0.01)
        print("events", seen, flush=True)
    """)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=30)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "events ['100']\n"


# Finalisation stays busy (an object's finaliser sleeps) while a daemon thread still waits in
# shutdown for a callable that is running: the wait ends during finalisation, and the thread must
# end without taking the interpreter lock back (the process used to abort here).
def test_a_process_exiting_while_a_daemon_thread_waits_in_shutdown_exits_cleanly(gateway):
    script = textwrap.dedent(f"""
        import threading, time, _kavro_oqa
        class Slow:
            def __del__(self, sleep=time.sleep):
                sleep(2.0)
        import json; json.slow = Slow()
        entered = threading.Event()
        def on_event(code, text):
            entered.set()
            time.sleep(1.0)
        sdk = _kavro_oqa.CoreSDK(url={gateway.wss_url()!r})
        sdk.set_on_event(on_event)
        print("callable entered", entered.wait(5), flush=True)
        threading.Thread(target=sdk.shutdown, daemon=True).start()
        time.sleep(0.2)
    """)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=30)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "callable entered True\n"


# Making a CoreSDK waits for the network (connect, handshakes, the pause after them): other threads
# run meanwhile.
def test_other_threads_run_while_a_core_sdk_connects(gateway):
    made = []
    assert len(ticks_during(lambda: made.append(CoreSDK(url=gateway.wss_url())), 0.5, margin=0.1)) > 30
    made[0].shutdown()


# Another process lets the gateway read again after a while: until then the closing handshake of a
# dropped CoreSDK gets no answer.
READ_AGAIN_LATER = """
import json, socket, sys, time
time.sleep(float(sys.argv[2]))
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10) as control:
    control.sendall(json.dumps({"cmd": "reading", "on": True}).encode() + b"\\n")
    control.makefile("rb").readline()
"""


# The last reference to a CoreSDK goes while its gateway does not answer the close: the drop waits
# for the closing handshake, and other threads run meanwhile.
def test_other_threads_run_while_a_dropped_core_sdk_closes_its_connection(gateway):
    holder = [CoreSDK(url=gateway.wss_url())]
    gateway.reading(False)
    later = subprocess.Popen([sys.executable, "-c", READ_AGAIN_LATER, str(gateway.control_port), "1.2"])
    try:
        ticks = ticks_during(holder.clear, 1.0)
    finally:
        later.wait(10)
    assert len(ticks) > 50
    assert gateway.wait_closed(timeout=5)["close_rcvd"] is not None


# A process that exits without shutting down its logged-in CoreSDK: its connection ends with a closing
# handshake and its threads end before the interpreter finalises, whether the object is freed at
# finalisation (a global), never freed (a leaked reference), or still in use by a daemon thread
# waiting for a reply that never comes (the wait ends as the connection closes).
LEFT_AT_EXIT = {
    "global": "",
    "never released": "import ctypes; ctypes.pythonapi.Py_IncRef(ctypes.py_object(sdk))",
    "query waiting": """
        threading.Thread(target=sdk.stock.get_order_results, args=(login.data[0],), daemon=True).start()
        time.sleep(0.3)
    """,
}


@pytest.mark.parametrize("case", LEFT_AT_EXIT)
def test_a_process_exiting_with_a_logged_in_core_sdk_closes_its_connection_first(gateway, pki, cert, tmp_path,
                                                                                   case):
    gateway.login_cert(pki.personal_id, pki.user_cert)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    gateway.reply("GetXBFTXOrd", withhold=True)
    script = textwrap.dedent(f"""
        import threading, time, _kavro_oqa
        sdk = _kavro_oqa.CoreSDK(url={gateway.wss_url()!r})
        login = sdk.login({pki.personal_id!r}, "pw", {str(cert.path)!r}, {cert.password!r})
        print("logged in", login.is_success, flush=True)
    """) + textwrap.dedent(LEFT_AT_EXIT[case])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    start = time.monotonic()
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=30,
                          cwd=tmp_path)
    assert (done.returncode, done.stderr, done.stdout) == (0, "", "logged in True\n")
    assert time.monotonic() - start < 10
    closed = gateway.wait_closed(timeout=5)
    assert closed["close_rcvd"] is not None, "the connection ended without a closing handshake"


def test_dropping_the_last_reference_inside_a_callable_ends_the_dispatcher(gateway):
    before = thread_count()
    holder = [CoreSDK(url=gateway.wss_url())]
    dropped = threading.Event()

    def drop(err, order):
        holder.clear()  # the CoreSDK goes away on the dispatcher thread, inside this call
        dropped.set()

    holder[0].set_on_order(drop)
    gateway.push(ORDER_PUSH + '{"domn":1,"date":"d","comp":6460,"sett":"26","txse":"a1"}')
    assert dropped.wait(5)
    gateway.wait_closed(timeout=5)
    assert wait_until(lambda: thread_count() <= before)
