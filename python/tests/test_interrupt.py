"""Ctrl-C and the end of a program, as a person at a keyboard meets them: each case runs a program in a
child process against the fake gateway, signals it while it waits, and reads what it printed."""
import json
import os
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from sdk_helpers import AT_A_TERMINAL, compact, login_body, order_push, stock_record

# How soon after the signal the call must have raised: the wait checks for signals every 100 ms.
PROMPT = 1.0

# The start of every child: a CoreSDK after a DMA login (orders go unsigned), on the stock account.
LOGGED_IN = """
import json, logging, logging.handlers, signal, sys, threading, time
import _kavro_oqa
from sdk_helpers import stock_buy

class Stop(Exception):
    pass

def stop(signum, frame):
    raise Stop("from a signal handler")

signal.signal(signal.SIGUSR1, stop)
sdk = _kavro_oqa.CoreSDK(url=sys.argv[1])
account, futopt_account = sdk.dma_login(sys.argv[2], "pw").data

def say(**fields):
    print(json.dumps(fields), flush=True)

def wait_go():
    say(ready=True)
    sys.stdin.readline()

def outcome(call):
    try:
        result = call()
    except BaseException as e:
        return {"raised": type(e).__name__, "text": str(e), "at": time.monotonic()}
    return {"success": result.is_success, "message": result.message,
            "seq_no": getattr(result.data, "seq_no", None)}
"""


class Child:
    """A program run with the test's Python path in `cwd`, its stdout read line by line."""

    def __init__(self, script, args, cwd, env=None):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), **(env or {}))
        script = AT_A_TERMINAL + textwrap.dedent(script)
        self.proc = subprocess.Popen([sys.executable, "-c", script, *map(str, args)], cwd=cwd,
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)

    def go(self):
        """Lets the child past its wait_go()."""
        self.proc.stdin.write("go\n")
        self.proc.stdin.flush()

    def line(self, timeout=20):
        got = []
        reader = threading.Thread(target=lambda: got.append(self.proc.stdout.readline()))
        reader.start()
        reader.join(timeout)
        assert got and got[0], f"no line from the child; stderr: {self.stderr()}"
        return got[0].rstrip("\n")

    def json(self, timeout=20):
        return json.loads(self.line(timeout))

    def signal(self, signum=signal.SIGINT):
        sent = time.monotonic()
        self.proc.send_signal(signum)
        return sent

    def finish(self, timeout=20):
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out, err

    def stderr(self):
        if self.proc.poll() is None:
            self.proc.kill()
        return self.proc.communicate(timeout=10)[1]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate(timeout=10)


@pytest.fixture
def program(gateway, pki, tmp_path):
    """Starts a child that runs LOGGED_IN and then `body`."""
    (tmp_path / "dma_setting.json").write_text("{}")
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    children = []

    def start(body, env=None):
        child = Child(LOGGED_IN + textwrap.dedent(body), [gateway.wss_url(), pki.personal_id], tmp_path, env)
        children.append(child)
        return child

    yield start
    for child in children:
        child.close()


def order_reply(gateway, delay_ms=0, **action):
    body = compact({"TAStatus": {"date": "20250102", "time": "090000000", "code": 0, "count": 1},
                    "XBFTXORD": stock_record()})
    gateway.reply("SetXBFTXOrd", count=1, body_raw=body, delay_ms=delay_ms, **action)


# One row per call that waits for a withheld reply: the gateway operation, the call, and the tag and name
# that start the warning a call whose request may have been carried out leaves in client.log (none: a call
# that can simply be made again); the same call then runs again on the same CoreSDK, answered as usual.
WITHHELD = {
    "query": ("WktXBFTXAcc", "sdk.accounting.inventories(account)", None),
    "order": ("SetXBFTXOrd", "sdk.stock.place_order(account, stock_buy())", "[place_order]: Stock.place_order "),
    "transfer": ("VetXBFTXORD", "sdk.stock.transfer_stock(account, '6461', '98765', '2330', 1000)",
                 "[transfer_stock]: Stock.transfer_stock "),
    "login": ("AthPWDAUTHN", "sdk.dma_login(sys.argv[2], 'pw')", None),
}
INTERRUPTED_AFTER_SENDING = ("interrupted; the request was sent and its outcome is unknown: check the order "
                             "results before sending it again")


@pytest.mark.parametrize("signum, raised", [(signal.SIGINT, "KeyboardInterrupt"), (signal.SIGUSR1, "Stop")],
                         ids=["ctrl-c", "user handler"])
@pytest.mark.parametrize("case", WITHHELD)
def test_a_signal_ends_a_call_whose_reply_is_withheld_and_the_next_call_works(program, gateway, tmp_path, case,
                                                                             signum, raised):
    oprn, call, warned = WITHHELD[case]
    gateway.holdings("6460", "26", {"2330": 5000})
    child = program(f"""
        wait_go()
        say(**outcome(lambda: {call}))
        say(**outcome(lambda: {call}))
    """)
    assert child.json() == {"ready": True}
    before = len(gateway.frames(oprn=oprn))
    gateway.reply(oprn, count=1, withhold=True)
    if oprn == "SetXBFTXOrd":
        order_reply(gateway)
    child.go()
    gateway.wait_frames(before + 1, oprn=oprn)
    sent = child.signal(signum)
    first = child.json()
    assert first["raised"] == raised
    assert first["at"] - sent < PROMPT
    assert child.json()["success"] is True
    assert child.finish()[0] == 0
    # An order or a transfer had gone out: the program is told to look at its results.
    client_log = next((tmp_path / "log").glob("client.log.*")).read_text()
    warnings = [line for line in client_log.splitlines() if INTERRUPTED_AFTER_SENDING in line]
    assert len(warnings) == (1 if warned else 0)
    assert all(warned + INTERRUPTED_AFTER_SENDING in line for line in warnings)


# Calls that share a log tag, each interrupted after its request left: the warning names the call after the
# tag, so that client.log tells a stock batch cancel from a futures/options one, and single_condition from
# multi_condition (the same request for one condition) of either product.
SHARED_TAGS = [
    ("BatXBFTXOrd", "sdk.stock.batch_cancel_order(account, [])", "[batch_cancel_order]: Stock.batch_cancel_order"),
    ("BatXBFTXOrd", "sdk.futopt.batch_cancel_order(futopt_account, [])",
     "[batch_cancel_order]: Futopt.batch_cancel_order"),
    ("AtxXBFTXORD", "sdk.stock.single_condition(account, today, today, StopSign.Full, condition(), condition_order())",
     "[place_contract_order]: Stock.single_condition"),
    ("AtxXBFTXORD", "sdk.stock.multi_condition(account, today, today, StopSign.Full, [condition()], condition_order())",
     "[place_contract_order]: Stock.multi_condition"),
    ("AtxXBFTXORD", "sdk.futopt.single_condition(futopt_account, today, today, StopSign.Full, "
                    "condition('TXFF6', '20000'), futopt_condition())",
     "[place_contract_order]: Futopt.single_condition"),
    ("AtxXBFTXORD", "sdk.futopt.multi_condition(futopt_account, today, today, StopSign.Full, "
                    "[condition('TXFF6', '20000')], futopt_condition())",
     "[place_contract_order]: Futopt.multi_condition"),
]


def test_the_warnings_of_calls_that_share_a_tag_name_their_calls(program, gateway, tmp_path):
    calls = ", ".join(f"lambda: {call}" for _, call, _ in SHARED_TAGS)
    child = program(f"""
        from _kavro_oqa import (BSAction, FutOptConditionMarketType, FutOptConditionOrder, FutOptConditionOrderType,
                                FutOptConditionPriceType, StopSign, TimeInForce)
        from sdk_helpers import condition, condition_order, days_ahead
        today = days_ahead(0)

        def futopt_condition():
            return FutOptConditionOrder(BSAction.Buy, "TXFF6", FutOptConditionMarketType.Future,
                                        FutOptConditionPriceType.Limit, TimeInForce.ROD, FutOptConditionOrderType.New,
                                        lot=1, price="20000")

        for call in [{calls}]:
            wait_go()
            say(**outcome(call))
    """)
    for oprn, call, _ in SHARED_TAGS:
        assert child.json() == {"ready": True}
        before = len(gateway.frames(oprn=oprn))
        gateway.reply(oprn, count=1, withhold=True)
        child.go()
        gateway.wait_frames(before + 1, oprn=oprn)
        child.signal()
        assert child.json()["raised"] == "KeyboardInterrupt", call
    assert child.finish()[0] == 0
    client_log = next((tmp_path / "log").glob("client.log.*")).read_text()
    warnings = [line.split(" WARN] ", 1)[-1] for line in client_log.splitlines() if INTERRUPTED_AFTER_SENDING in line]
    assert warnings == [f"{named} {INTERRUPTED_AFTER_SENDING}" for _, _, named in SHARED_TAGS]


# A signal handler that calls into the CoreSDK whose query its thread is waiting in cannot take the
# SDK lock that query holds: a method that takes it raises, rather than hang the program; shutdown(), which
# takes none, returns (the handler then raises to end the query). The CoreSDK goes on either way.
@pytest.mark.parametrize("handler, raised, text", [
    ("sdk.logout()", "RuntimeError", "a CoreSDK call cannot start while the same thread is inside another call "
                                     "of that CoreSDK (from a signal handler that interrupted it)"),
    ("sdk.shutdown(); stop(signum, frame)", "Stop", "from a signal handler"),
], ids=["logout", "shutdown"])
def test_a_handler_calling_the_core_sdk_its_thread_waits_in_raises_instead_of_hanging(program, gateway, handler,
                                                                                      raised, text):
    child = program(f"""
        def handler(signum, frame):
            {handler}

        signal.signal(signal.SIGUSR2, handler)
        wait_go()
        say(**outcome(lambda: sdk.accounting.inventories(account)))
        say(**outcome(lambda: sdk.accounting.inventories(account)))
    """)
    assert child.json() == {"ready": True}
    gateway.reply("WktXBFTXAcc", count=1, withhold=True)
    child.go()
    gateway.wait_frames(1, oprn="WktXBFTXAcc")
    child.signal(signal.SIGUSR2)
    first = child.json()
    assert (first["raised"], first["text"]) == (raised, text)
    assert child.json()["success"] is True
    assert child.finish()[0] == 0


# The gateway answers the interrupted order late, while the next order waits: each call gets the
# answer to its own request.
def test_a_late_reply_to_an_interrupted_order_is_not_taken_for_the_next(program, gateway):
    order_reply(gateway, delay_ms=1200)
    order_reply(gateway, delay_ms=2000)
    child = program("""
        wait_go()
        say(**outcome(lambda: sdk.stock.place_order(account, stock_buy())))
        say(**outcome(lambda: sdk.stock.place_order(account, stock_buy())))
    """)
    assert child.json() == {"ready": True}
    child.go()
    gateway.wait_frames(1, oprn="SetXBFTXOrd")
    child.signal()
    assert child.json()["raised"] == "KeyboardInterrupt"
    second = child.json()
    frames = gateway.frames(oprn="SetXBFTXOrd")
    assert second["success"] is True and second["seq_no"] == frames[1]["request_id"] != frames[0]["request_id"]


# An order that waits for the SDK lock (another thread's query holds it) is interrupted before its
# request exists: nothing goes out.
def test_an_order_interrupted_before_it_is_sent_sends_nothing(program, gateway):
    child = program("""
        wait_go()
        threading.Thread(target=sdk.accounting.inventories, args=(account,), daemon=True).start()
        time.sleep(0.2)
        say(**outcome(lambda: sdk.stock.place_order(account, stock_buy())))
    """)
    assert child.json() == {"ready": True}
    gateway.reply("WktXBFTXAcc", count=1, withhold=True)
    child.go()
    gateway.wait_frames(1, oprn="WktXBFTXAcc")
    time.sleep(0.5)
    sent = child.signal()
    first = child.json()
    assert first["raised"] == "KeyboardInterrupt" and first["at"] - sent < PROMPT
    assert gateway.frames(oprn="SetXBFTXOrd") == []


# shutdown() on the main thread waits for the callback thread, whose callable, busy in Python (holding the
# interpreter lock, which a long switch interval lets it keep), calls shutdown() of the same CoreSDK too: both
# end, turn after turn.
def test_shutdown_on_the_main_thread_and_from_a_busy_callable_both_end(program, gateway):
    child = program("""
        sys.setswitchinterval(5.0)
        for turn in range(4):
            core = sdk if turn == 0 else _kavro_oqa.CoreSDK(url=sys.argv[1])
            started = threading.Event()

            def busy(err, order, core=core):
                started.set()
                time.sleep(0.05)  # the main thread goes into shutdown() meanwhile
                end = time.monotonic() + 0.35
                while time.monotonic() < end:
                    pass
                core.shutdown()

            core.set_on_order(busy)
            say(turn=turn)
            started.wait()
            core.shutdown()
        say(done=True)
    """)
    for turn in range(4):
        assert child.json() == {"turn": turn}
        gateway.push(order_push(stock_record(txse="1")))
    assert child.json(timeout=10) == {"done": True}
    assert child.finish()[0] == 0


# A gateway that takes the TCP connection and never answers the opening handshake.
@pytest.fixture
def silent_server():
    server = socket.create_server(("127.0.0.1", 0))
    accepted = []
    stop = threading.Event()

    def accept():
        server.settimeout(0.1)
        while not stop.is_set():
            try:
                accepted.append(server.accept()[0])
            except OSError:
                pass

    thread = threading.Thread(target=accept)
    thread.start()
    yield f"ws://127.0.0.1:{server.getsockname()[1]}/"
    stop.set()
    thread.join(5)
    for conn in accepted:
        conn.close()
    server.close()


def test_a_signal_ends_the_connect_of_a_new_core_sdk(silent_server, tmp_path):
    child = Child("""
        import json, sys, time, _kavro_oqa
        print("ready", flush=True)
        try:
            _kavro_oqa.CoreSDK(url=sys.argv[1])
        except KeyboardInterrupt:
            print(json.dumps({"at": time.monotonic()}), flush=True)
    """, [silent_server], tmp_path)
    try:
        assert child.line() == "ready"
        time.sleep(0.5)
        sent = child.signal()
        assert child.json()["at"] - sent < PROMPT
        assert child.finish()[0] == 0
    finally:
        child.close()


# A name server that does not answer (the tests' preloaded library, conftest.py): a Ctrl-C ends the
# connect of a new CoreSDK and the token request all the same.
@pytest.fixture
def stalled_names(preload):
    return lambda *names: preload(stalled=names)


@pytest.mark.parametrize("call, name", [
    ("_kavro_oqa.CoreSDK(url='wss://gateway.stalled.test/')", "gateway.stalled.test"),
    ("sdk.exchange_realtime_token()", "api.marketdata.kavro.com.tw"),
], ids=["connect", "token request"])
def test_a_signal_ends_a_name_lookup_that_the_system_does_not_answer(program, gateway, stalled_names, call, name):
    gateway.reply("Ath3rdAUTHN", status={}, body={"XPSAUTHN": {"auth": "a"}})
    child = program(f"""
        wait_go()
        say(**outcome(lambda: {call}))
    """, stalled_names(name))
    assert child.json() == {"ready": True}
    child.go()
    time.sleep(0.5)
    sent = child.signal()
    first = child.json()
    assert first["raised"] == "KeyboardInterrupt" and first["at"] - sent < PROMPT


# The end of a program whose gateway has stopped reading, so that it never answers the closing
# handshake. The program's own exit step (logging's, which flushes a MemoryHandler) runs in every case.
EXITS = {
    "program end": "",
    "after shutdown": "sdk.shutdown()",
    "three core sdks": "more = [_kavro_oqa.CoreSDK(url=sys.argv[1]) for _ in range(2)]",
}
MEMORY_HANDLER = """
buffered = logging.handlers.MemoryHandler(100, target=logging.StreamHandler(sys.stdout))
logging.getLogger("app").addHandler(buffered)
logging.getLogger("app").warning("kept until exit")
"""


def stop_reading_all(gateway):
    for connection in gateway.connections():
        if connection["open"]:
            gateway.reading(False, conn=connection["id"])


@pytest.mark.parametrize("case", EXITS)
def test_the_exit_waits_at_most_two_seconds_for_a_gateway_that_does_not_answer_the_close(program, gateway, case):
    child = program(MEMORY_HANDLER + EXITS[case] + "\nwait_go()\n")
    assert child.json() == {"ready": True}
    stop_reading_all(gateway)
    start = time.monotonic()
    child.go()
    code, out, err = child.finish()
    took = time.monotonic() - start
    assert (code, err) == (0, "")
    assert out == "kept until exit\n"
    assert took < 3.5


def test_ctrl_c_ends_the_exit_wait_at_once_and_the_other_exit_steps_still_run(program, gateway):
    child = program(MEMORY_HANDLER + "wait_go()\n")
    assert child.json() == {"ready": True}
    stop_reading_all(gateway)
    child.go()
    time.sleep(0.7)  # the program has ended and waits for the closing handshake
    sent = child.signal()
    code, out, err = child.finish()
    ended = time.monotonic()
    assert ended - sent < PROMPT
    assert out == "kept until exit\n"
    assert "KeyboardInterrupt" in err and "atexit" in err and "logging" not in err


@pytest.mark.parametrize("signalled", [False, True], ids=["waits", "ctrl-c"])
def test_dropping_the_last_reference_waits_at_most_two_seconds_and_ctrl_c_ends_it(program, gateway, signalled):
    child = program("""
        wait_go()
        start = time.monotonic()
        try:
            del sdk
            # The exception of a signal during the drop comes right after it.
            for _ in range(100):
                time.sleep(0.01)
            say(raised=None, took=time.monotonic() - start - 1)
        except KeyboardInterrupt:
            say(raised="KeyboardInterrupt", took=time.monotonic() - start, at=time.monotonic())
    """)
    assert child.json() == {"ready": True}
    stop_reading_all(gateway)
    child.go()
    if signalled:
        time.sleep(0.7)
        sent = child.signal()
        dropped = child.json()
        assert dropped["raised"] == "KeyboardInterrupt" and dropped["at"] - sent < PROMPT
    else:
        dropped = child.json()
        assert dropped["raised"] is None and 1.5 < dropped["took"] < 3.0
    assert child.finish()[0] == 0
