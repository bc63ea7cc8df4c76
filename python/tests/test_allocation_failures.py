"""A program short of memory: each allocation that the library, the C++ runtime or OpenSSL makes for
an order, a query, a DMA login and the market-data token request fails in turn, once, on the calling
thread and then on the library's own threads (the tests' preloaded library arms the failure,
probe/test_preload.c); and for a signed order and a certificate login, each made on a thread of its
own, every allocation of that thread, the C library's too. Whatever allocation fails, the call returns at once with its result or
MemoryError, the process goes on, no order goes out twice, and the same CoreSDK serves the next call:
at once, or after a login that connects afresh when the failure closed the connection, or (a login
whose storing of the outcome the failure cut short) never, with every later call failing at once.

To find the code behind a failing step, set KAVRO_FAILURE_TRACE=1: the preloaded library writes the
stack of each failure it makes to the child's stderr, which the failure message shows."""
import json
import os
import re
import subprocess
import sys
import time
from urllib.parse import urlsplit

import pytest

from _kavro_oqa import TesmiRealtime
from sdk_helpers import ORDER_PUSH, OUTCOME_UNKNOWN, login_body, run_program, stock_order_reply, stock_record

CLOSED = "Unable to make method calls because underlying connection is closed"
POISONED = "the SDK lock is poisoned: an earlier call failed while holding it"
# How a call may end under a failed allocation besides its success and MemoryError: the failure of a
# connection it closed (or found closed, or could not write to, or whose loss logged the CoreSDK out),
# a text that names the want of memory, or a failure of the token request's HTTPS exchange (OpenSSL
# names the step of its own that ran out, "init fail (BIO routines)", rarely the want itself).
FAILURE_TEXTS = re.compile(r"Not Login Error$|(Login Error, )?(" + re.escape(CLOSED) +
                           r"|WebSocket send failed: |WebSocket error: trying to work with closed connection)"
                           r"|Realtime Token error, (TLS error: |error (connecting|sending|reading))"
                           r"|.*(Cannot allocate memory|malloc failure|no memory)")

# Far beyond an order's few milliseconds and a closing handshake's 2 s limit, far below a hang.
CALL_LIMIT_S = 8
# The library's threads finish a call's work after it returns (its log records, the report pushed
# after an order's reply): their allocations belong to the call's walk.
SETTLE_S = 0.02

# For n = 1, 2, ... the n-th allocation that the chosen threads make during the call fails (1: the
# calling thread, 2: every other thread, 4: a thread started for the step, which makes the call: its
# first call, as every new thread's is), until the call makes fewer than n. After each failure the
# next call without one tells whether the CoreSDK is still usable (for the token request a query,
# which costs no TLS handshake), logging in afresh when the connection has closed; a CoreSDK left
# poisoned is replaced, so that the walk goes on. One line per step, and "begin" before each call, so
# that a call that never returns names its step.
WALK = r"""
import ctypes, faulthandler, itertools, json, os, sys, threading, time, _kavro_oqa
from sdk_helpers import stock_buy
url, personal_id, name = sys.argv[1:4]
threads, sources, first, stride = map(int, sys.argv[4:8])
limit, settle = float(sys.argv[8]), float(sys.argv[9])
cert_path, cert_password = sys.argv[10:12]
preload = ctypes.CDLL(os.environ["LD_PRELOAD"])
orders = itertools.count()
OTHER_THREADS, FRESH = 2, 4
# A step's call on a thread that it starts (the thread arms the failure for itself).
fresh = threads == FRESH
signed = name in ("signed", "certificate login")

def login():
    if signed:
        return sdk.login(personal_id, "pw", cert_path, cert_password)
    return sdk.dma_login(personal_id, "pw")

def made():
    global sdk, account
    sdk = _kavro_oqa.CoreSDK(url=url)
    account = login().data[0]

def order():
    return sdk.stock.place_order(account, stock_buy(user_def=f"{name[0]}{threads}{first}x{next(orders)}"))

def query():
    return sdk.stock.get_order_results(account)

CALLS = {"order": order, "signed": order, "query": query, "login": login, "certificate login": login,
         "token": lambda: sdk.exchange_realtime_token()}
call = CALLS[name]
check = query if name == "token" else call

def outcome(run):
    try:
        result = run()
    except BaseException as error:  # PanicException too
        return [type(error).__name__, str(error)]
    if isinstance(result, str):
        return ["ok"]
    return ["ok"] if result.is_success else ["failed", result.message]

def usable():
    after = outcome(check)
    if after == ["ok"]:
        return after
    if after[0] == "PanicException":
        made()
        return [after, "made anew", outcome(check)]
    # The connection that a failure ended goes on the library's threads in their own time: a login
    # or a call may still meet it as it ends (the closed connection's text), and the next login
    # connects afresh.
    for _ in range(3):
        logged_in = outcome(login)
        again = outcome(check)
        if logged_in == ["ok"] and again == ["ok"]:
            break
    return [after, logged_in, again]

def armed_call(n):
    # The call with the n-th allocation armed to fail: its outcome, time and the allocations counted.
    preload.kavro_fail_allocation(n, 1 if fresh else threads, sources)
    start = time.monotonic()
    result = outcome(call)
    elapsed = time.monotonic() - start
    if threads == OTHER_THREADS:
        time.sleep(settle)
    return result, elapsed, preload.kavro_allocations_disarm()

def step(n):
    if not fresh:
        return armed_call(n)
    done = []
    thread = threading.Thread(target=lambda: done.append(armed_call(n)))
    thread.start()
    thread.join()
    return done[0]

made()
assert outcome(call) == ["ok"]  # what the first call of its kind sets up once (OpenSSL's loaders) is set up
for n in itertools.count(first, stride):
    retried = unfinished = None
    while True:
        print(json.dumps({"begin": n}), flush=True)
        faulthandler.dump_traceback_later(limit * 2, exit=True)
        result, elapsed, counted = step(n)
        failed = preload.kavro_allocation_failed()
        faulthandler.cancel_dump_traceback_later()
        if failed or result == ["ok"] or retried is not None:
            break
        # The call ended before its n-th allocation and without success: the connection had ended on
        # account of the step before (on a thread of the library, after its check, or unchecked:
        # below). Logged in afresh, the step is taken again.
        unfinished = result
        retried = usable()
    # The token request's HTTPS exchange has its own connection and TLS context and touches nothing of
    # the CoreSDK: the next step's request (over the CoreSDK's connection first) checks what a failure
    # there left, at half the cost of a check of its own.
    exchange = name == "token" and result[0] == "ValueError" and result[1].startswith("Realtime Token error, ")
    after = usable() if failed and not exchange else ["ok"]
    print(json.dumps({"n": n, "result": result, "elapsed": elapsed, "counted": counted, "failed": failed,
                      "after": after, "retried": retried, "unfinished": unfinished}), flush=True)
    if not failed:
        break
"""

CALLING, OTHERS, FRESH = 1, 2, 4
LIBRARY, OPENSSL, C_LIBRARY = 1, 2, 4
# (call, threads, sources, first step, stride): every allocation, but those that OpenSSL makes on the
# calling thread for the token request's TLS handshake (some 4,500, each step a handshake), of which
# every 7th, reaching each function of the handshake that allocates. A walk whose failures close the
# connection (on the library's threads, and a login's), each step then waiting out the pause of a
# connect, runs in parts side by side: steps 1, 4, 7 ...; 2, 5, 8 ...; 3, 6, 9 ...
WALKS = [("order", 1, LIBRARY | OPENSSL, 1, 1), ("query", 1, LIBRARY | OPENSSL, 1, 1),
         ("token", 1, LIBRARY, 1, 1), ("token", 1, OPENSSL, 1, 7)] + [
    (call, threads, LIBRARY | OPENSSL, first, 3)
    for call, threads in (("order", 2), ("query", 2), ("login", 1), ("login", 2), ("token", 2)) for first in (1, 2, 3)]
# A signed order and a certificate login, each step's call the first of a new thread, with every
# allocation of that thread: what a thread's first call sets up (its thread-locals) fails too. A
# certificate login makes some 30,000 allocations, most of them reading the PKCS#12 file: every 149th
# of them, in three parts side by side, reaching each step of the read.
WALKS += [("signed", FRESH, LIBRARY | OPENSSL | C_LIBRARY, 1, 1)] + [
    ("certificate login", FRESH, LIBRARY | OPENSSL | C_LIBRARY, first, 149) for first in (1, 51, 101)]


def walk_faults(call, done, lines):
    """What a walk of `call` found wrong, one text each."""
    if done.returncode != 0 or "terminate" in done.stderr or "Fatal" in done.stderr:
        last = max((line["begin"] for line in lines if "begin" in line), default=0)
        return [f"the process ended (status {done.returncode}) at step {last}: {done.stderr[-6000:]}"]
    steps = [line for line in lines if "n" in line]
    faults = []
    if not steps or steps[-1]["failed"] or steps[-1]["result"] != ["ok"]:
        faults.append(f"the walk did not end with a call that made all its allocations: {steps[-1:]}")
    for step in steps:
        result, after = step["result"], step["after"]
        if step["retried"] is not None:
            # The connection that a step's failure ends goes on the library's threads, in their own
            # time (and OpenSSL that runs out of memory inside the token request's exchange may break
            # the TLS of the CoreSDK's own connection too): the next step's call may meet its end as
            # that of any lost connection, and after a login the step is taken again.
            unfinished, retried = step["unfinished"], step["retried"]
            lost = unfinished[0] in ("failed", "ValueError") and FAILURE_TEXTS.match(unfinished[1])
            if not lost or retried != ["ok"] and retried[1:] != [["ok"], ["ok"]]:
                faults.append(f"step {step['n']} found the CoreSDK broken: {unfinished}, then {retried}")
        if not (result[0] in ("ok", "MemoryError") or
                result[0] in ("failed", "ValueError") and FAILURE_TEXTS.match(result[1])):
            faults.append(f"step {step['n']} ended with {result}")
        if step["elapsed"] > CALL_LIMIT_S:
            faults.append(f"step {step['n']} took {step['elapsed']:.1f} s")
        if after == ["ok"]:
            continue
        first, recovery, again = after
        if recovery == "made anew":
            # Only a login stores an outcome whose storing the failure can cut short.
            if call not in ("login", "certificate login") or first != ["PanicException", POISONED]:
                faults.append(f"step {step['n']} left the CoreSDK poisoned: {after}")
        elif recovery != ["ok"] or not FAILURE_TEXTS.match(str(first[-1])):
            faults.append(f"after step {step['n']} the CoreSDK did not recover: {after}")
        if again != ["ok"]:
            faults.append(f"after step {step['n']} the next call failed: {after}")
    return faults


# The walks take about a minute side by side on 2 CPUs; this bound is for a hang only.
@pytest.mark.timeout(400)
def test_every_allocation_of_a_call_can_fail_without_ending_the_process_or_hanging_the_core_sdk(
        gateway, pki, cert, tmp_path, preload):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    gateway.login_cert(pki.personal_id, pki.user_cert)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    gateway.reply("Ath3rdAUTHN", status={}, body={"XPSAUTHN": {"auth": "a"}})
    stock_order_reply(gateway, push_after=ORDER_PUSH + json.dumps(stock_record()))
    gateway.reply("GetXBFTXOrd", status={}, body={"XBFTXORDS": {"XBFTXORDS": [stock_record(), stock_record()]}})
    host = urlsplit(TesmiRealtime.realtime_rest_url()).hostname
    (tmp_path / "dma_setting.json").write_text("{}")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               **preload(local={host: gateway.https_port}))
    # Side by side: a walk spends most of its time in the pause of a login that connects afresh.
    started = time.monotonic()
    walks = {walk: subprocess.Popen(
        [sys.executable, "-c", WALK, gateway.wss_url(), pki.personal_id, *map(str, walk), str(CALL_LIMIT_S),
         str(SETTLE_S), str(cert.path), cert.password], cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for walk in WALKS}
    faults = {}
    for (call, threads, sources, first, stride), process in walks.items():
        out, err = process.communicate(timeout=max(30.0, 360 - (time.monotonic() - started)))
        done = subprocess.CompletedProcess(process.args, process.returncode, out, err)
        found = walk_faults(call, done, [json.loads(line) for line in out.splitlines()])
        if found:
            faults[f"{call} on threads {threads}, sources {sources}, steps {first}+{stride}k"] = found[:5]
    assert not faults, json.dumps(faults, indent=1, ensure_ascii=False)

    # No order went out twice: each one's own tag came at most once.
    tags = [json.loads(frame["data"][frame["data"].index(b"}") + 1:]).get("clor")
            for frame in gateway.frames(oprn="SetXBFTXOrd")]
    assert tags and len(tags) == len(set(tags)), sorted(t for t in tags if tags.count(t) > 1)


# A signed order (after a certificate login) whose allocations on the calling thread, the library's
# and OpenSSL's, fail in turn, in three walks side by side: a signature that cannot be made, or that
# came out of a failed allocation and does not verify, never goes out. The call then fails with
# MemoryError and sends nothing; whatever the gateway receives carries a signature that verifies.
@pytest.mark.timeout(400)
def test_every_allocation_of_a_signed_order_can_fail_and_no_unverified_signature_goes_out(
        gateway, pki, cert, tmp_path, preload):
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    stock_order_reply(gateway, push_after=ORDER_PUSH + json.dumps(stock_record()))
    gateway.reply("GetXBFTXOrd", status={}, body={"XBFTXORDS": {"XBFTXORDS": [stock_record(), stock_record()]}})
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), **preload())
    walks = {first: subprocess.Popen(
        [sys.executable, "-c", WALK, gateway.wss_url(), pki.personal_id, "signed", "1", str(LIBRARY | OPENSSL),
         str(first), "3", str(CALL_LIMIT_S), str(SETTLE_S), str(cert.path), cert.password],
        cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for first in (1, 2, 3)}
    faults, steps = {}, []
    for first, process in walks.items():
        out, err = process.communicate(timeout=360)
        lines = [json.loads(line) for line in out.splitlines()]
        steps += [line for line in lines if "n" in line]
        found = walk_faults("signed", subprocess.CompletedProcess(process.args, process.returncode, out, err), lines)
        if found:
            faults[f"steps {first}+3k"] = found[:5]
    frames = gateway.frames(oprn="SetXBFTXOrd")
    unverified = [(f["verify_error"], f["params"].get("_sign")) for f in frames if f["verify_error"] is not None]
    assert not unverified, f"{len(unverified)} of {len(frames)} orders went out with a signature that does not verify"
    assert not faults, json.dumps(faults, indent=1, ensure_ascii=False)
    # The walk reached the signing: some steps failed for want of memory before anything went out.
    assert any(step["result"][0] == "MemoryError" for step in steps)


# The first CoreSDK of a process starts the log's writer thread before anything else; the system
# refuses it. The CoreSDK fails as it does for any thread refused, and the next one starts the writer.
REFUSED_WRITER = r"""
import ctypes, json, os, sys, _kavro_oqa
preload = ctypes.CDLL(os.environ["LD_PRELOAD"])

def outcome(call):
    try:
        return ["ok", call()]
    except Exception as error:
        return [type(error).__name__, str(error)]

preload.kavro_fail_thread_start(1, 1)
refused = outcome(lambda: _kavro_oqa.CoreSDK(url=sys.argv[1]) and "made")
starts = preload.kavro_thread_starts_disarm()
print(json.dumps({"refused": refused, "starts": starts,
                  "again": outcome(lambda: _kavro_oqa.CoreSDK(url=sys.argv[1]) and "made")}))
def name(task):
    try:
        with open(f"/proc/self/task/{task}/comm") as comm:
            return comm.read().strip()
    except (FileNotFoundError, ProcessLookupError):  # a thread that ended meanwhile
        return None
threads = [t for t in os.listdir("/proc/self/task") if name(t) == "kavro-log"]
print(json.dumps({"writers": len(threads)}))
"""


def test_a_refused_log_writer_thread_fails_the_core_sdk_as_any_refused_thread_does(gateway, tmp_path, preload):
    outcome, writers = run_program(tmp_path, REFUSED_WRITER, gateway.wss_url(), env=preload())
    assert outcome == {"refused": ["ValueError", "failed to spawn thread: Resource temporarily unavailable"],
                       "starts": 1, "again": ["ok", "made"]}
    assert writers == {"writers": 1}


# A CoreSDK's connection has an I/O thread of its own ("kavro-io"); the n-th allocation that the
# library makes on that thread fails, or three from the n-th on (a coroutine whose frame finds no
# memory, the exception that says so, which the C++ runtime's own reserve then makes, and the step
# that would hand the failure to the coroutine's completion). The thread's first allocations are the ones it makes
# before it can fail its connection: none of them may end the process or leave a call waiting for a
# reader that never began. The CoreSDK that the failure reaches logs in afresh (its login connects
# again when the failure closed the connection).
IO_THREAD = r"""
import ctypes, json, os, sys, _kavro_oqa
preload = ctypes.CDLL(os.environ["LD_PRELOAD"])
url, personal_id = sys.argv[1:3]
steps, run = map(int, sys.argv[3:5])

def outcome(call):
    try:
        result = call()
        return ["ok"] if result is True or getattr(result, "is_success", False) else ["failed", result.message]
    except Exception as error:
        return [type(error).__name__, str(error)]

for n in range(1, steps + 1):
    preload.kavro_fail_allocations_on(b"kavro-io", n, run, 3)
    sdk = None
    def make():
        global sdk
        sdk = _kavro_oqa.CoreSDK(url=url)
        return True
    made = outcome(make)
    preload.kavro_allocations_disarm()
    failed = preload.kavro_allocation_failed()
    sdk = sdk or _kavro_oqa.CoreSDK(url=url)
    first = outcome(lambda: sdk.dma_login(personal_id, "pw"))
    print(json.dumps({"n": n, "failed": failed, "made": made, "login": first,
                      "again": first if first == ["ok"] else outcome(lambda: sdk.dma_login(personal_id, "pw"))}))
"""


@pytest.mark.parametrize("count, run", [(3, 1), (3, 3)], ids=["one failure", "a failure and its handling's"])
def test_an_io_thread_that_finds_no_memory_as_it_begins_fails_its_connection_not_the_process(
        gateway, pki, tmp_path, preload, count, run):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    gateway.reply("Ath3rdAUTHN", status={}, body={"XPSAUTHN": {"auth": "a"}})
    steps = run_program(tmp_path, IO_THREAD, gateway.wss_url(), pki.personal_id, count, run, env=preload())
    assert [step["n"] for step in steps] == list(range(1, count + 1))
    for step in steps:
        # The connection that the failure closed fails the login that finds it so; the next connects afresh.
        assert step["failed"] == 1 and step["again"] == ["ok"], step
        assert step["login"] == ["ok"] or step["login"][0] == "failed" and FAILURE_TEXTS.match(step["login"][1]), step
        assert step["made"] == ["ok"] or step["made"][0] in ("ValueError", "MemoryError"), step


# The interpreter finds no memory for the n-th of its own allocations during a call, for each n in
# turn (_testcapi's allocation hooks; the walk above fails the library's). A result that cannot be
# built once the call's request reached the gateway raises PanicException, whose text says what became
# of the call: a call that changes state may have been carried out, a query's reply was not made into
# its result.
RESULTS_SHORT_OF_MEMORY = r"""
import itertools, json, sys, _testcapi, _kavro_oqa
from sdk_helpers import stock_buy
sdk = _kavro_oqa.CoreSDK(url=sys.argv[1])
account = sdk.dma_login(sys.argv[2], "pw").data[0]
tags = itertools.count()
calls = {"order": lambda order: sdk.stock.place_order(account, order),
         "cancellation": lambda order: sdk.stock.cancel_order(account, order),
         "query": lambda order: sdk.stock.get_order_results(account)}
def argument(name):
    return stock_buy(user_def=f"m{next(tags)}") if name == "order" else sdk.stock.get_order_results(account).data[0]

for name, call in calls.items():
    assert call(argument(name)).is_success  # the classes of its result are made
    for n in range(1, 40):
        order = argument(name)
        _testcapi.set_nomemory(n, n + 1)
        try:
            result = call(order)
        except BaseException as error:
            result = error
        finally:
            _testcapi.remove_mem_hooks()
        outcome = [type(result).__name__, str(result) if isinstance(result, BaseException) else result.is_success]
        print(json.dumps({"call": name, "n": n, "outcome": outcome}), flush=True)
"""


def test_a_result_without_memory_says_what_became_of_the_call(gateway, pki, tmp_path):
    pytest.importorskip("_testcapi")
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    gateway.reply("Ath3rdAUTHN", status={}, body={"XPSAUTHN": {"auth": "a"}})
    stock_order_reply(gateway)
    gateway.reply("GetXBFTXOrd", status={}, body={"XBFTXORDS": {"XBFTXORDS": [stock_record(), stock_record()]}})
    steps = run_program(tmp_path, RESULTS_SHORT_OF_MEMORY, gateway.wss_url(), pki.personal_id)
    unknown = "MemoryError: " + OUTCOME_UNKNOWN.split("; ", 1)[1]
    expected = {"order": unknown, "cancellation": unknown, "query": "MemoryError: the reply could not be made into its result"}
    for call, text in expected.items():
        outcomes = [step["outcome"] for step in steps if step["call"] == call]
        panics = [outcome for outcome in outcomes if outcome[0] == "PanicException"]
        assert panics and all(outcome == ["PanicException", text] for outcome in panics), (call, outcomes)
        assert all(outcome[0] in ("CustomReturnType", "MemoryError", "PanicException") for outcome in outcomes), outcomes


# A connect short of memory: each allocation that the calling thread makes for CoreSDK()'s connect (the
# library's, the C++ runtime's and OpenSSL's: the TLS context, the trust store, the connection's SSL,
# the peer's name, the handshake) fails in turn, once, for a connect to the gateway and for one to a
# host that the gateway's certificate does not name. The second never succeeds, whatever failed (a
# step of the set-up that failed must not leave the peer's name unchecked); every connect that fails
# names the want of memory (or of a descriptor), but for the wrong host's refusal for its name.
CONNECTS = r"""
import ctypes, faulthandler, itertools, json, os, sys, _kavro_oqa
right, wrong = sys.argv[1:3]
first, stride, right_every, limit = map(float, sys.argv[3:7])
first, stride, right_every = int(first), int(stride), int(right_every)
preload = ctypes.CDLL(os.environ["LD_PRELOAD"])

def connect(url, n):
    faulthandler.dump_traceback_later(limit, exit=True)
    preload.kavro_fail_allocation(n, 1, 3)
    sdk = None
    try:
        sdk = _kavro_oqa.CoreSDK(url=url)
        result = ["ok"]
    except BaseException as error:  # PanicException too
        result = [type(error).__name__, str(error)]
    preload.kavro_allocations_disarm()
    failed = preload.kavro_allocation_failed()
    faulthandler.cancel_dump_traceback_later()
    del sdk
    return result, failed

assert connect(wrong, 0)[0] != ["ok"]
wrong_failed = True
for n in itertools.count(first, stride):
    print(json.dumps({"begin": n}), flush=True)
    if wrong_failed:
        wrong_result, wrong_failed = connect(wrong, n)
    right_result, right_failed = connect(right, n) if n % right_every < stride or not wrong_failed else (None, True)
    print(json.dumps({"n": n, "wrong": wrong_result, "right": right_result,
                      "failed": [wrong_failed, right_failed]}), flush=True)
    if not wrong_failed and not right_failed:
        break
"""
WRONG_HOST = "elsewhere.test"
NAMES_THE_WANT = re.compile(r".*(Cannot allocate memory|Too many open files)")
REFUSED_FOR_ITS_NAME = re.compile(r".*TLS error: certificate verify failed: hostname mismatch$")
# Not yet told apart: a step inside OpenSSL's handshake (its verification's issuer lookup, a digest's
# copy, a key's parameters), or of the TLS records of the WebSocket's opening exchange after it, that
# finds no memory fails with OpenSSL's own text of that step ("malloc failure", "init fail", "internal
# error"), and neither its error queue nor errno says why by the time the step's failure is reported.
ISSUER_LOOKUP_WITHOUT_MEMORY = re.compile(
    r".*(TLS error: (certificate verify failed: .*|.* \([\w ]+ routines\))|WebSocket protocol error: .* \([\w ]+ routines\))$")
# (first step, stride, right_every): parts side by side. The connect to the wrong host fails at once
# (some 8,000 allocations); one that succeeds waits out the pause after a connect, so the connect to
# the gateway is walked at every `right_every`-th step only, and at every step once the wrong host's
# walk has ended. A step takes a CoreSDK made and ended: the parts walk a third of the steps, spread
# over the whole connect, so that the walk stays within a minute or two on a loaded 2-CPU machine.
CONNECT_PARTS = [(first, 9, 60) for first in (1, 5, 9)]


@pytest.mark.timeout(400)
def test_every_allocation_of_a_connect_can_fail_and_names_the_want_and_a_wrong_host_never_connects(
        gateway, tmp_path, preload):
    right = urlsplit(gateway.wss_url())
    wrong = right._replace(netloc=f"{WRONG_HOST}:{right.port}").geturl()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               **preload(local={WRONG_HOST: right.port}))
    started = time.monotonic()
    parts = {part: subprocess.Popen([sys.executable, "-c", CONNECTS, gateway.wss_url(), wrong, *map(str, part),
                                     str(CALL_LIMIT_S)], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True) for part in CONNECT_PARTS}
    faults = {}
    for part, process in parts.items():
        out, err = process.communicate(timeout=max(30.0, 360 - (time.monotonic() - started)))
        lines = [json.loads(line) for line in out.splitlines()]
        steps = [line for line in lines if "n" in line]
        found = []
        if process.returncode != 0 or not steps or any(steps[-1]["failed"]):
            last = max((line["begin"] for line in lines if "begin" in line), default=0)
            found.append(f"the walk ended (status {process.returncode}) at step {last}: {err[-3000:]}")
        for step in steps:
            wrong_result, right_result = step["wrong"], step["right"] or ["ok"]
            if wrong_result == ["ok"]:
                found.append(f"step {step['n']}: the connect to {WRONG_HOST} succeeded")
            elif not (wrong_result[0] == "MemoryError" or NAMES_THE_WANT.match(wrong_result[1])
                      or REFUSED_FOR_ITS_NAME.match(wrong_result[1])
                      or ISSUER_LOOKUP_WITHOUT_MEMORY.match(wrong_result[1])):
                found.append(f"step {step['n']}: the connect to {WRONG_HOST} failed with {wrong_result}")
            if not (right_result == ["ok"] or right_result[0] == "MemoryError" or NAMES_THE_WANT.match(right_result[1])
                    or ISSUER_LOOKUP_WITHOUT_MEMORY.match(right_result[1])):
                found.append(f"step {step['n']}: the connect failed with {right_result}")
        if found:
            faults[f"steps {part[0]}+{part[1]}k"] = found[:8]
    assert not faults, json.dumps(faults, indent=1, ensure_ascii=False)


# The interpreter's type creation that finds no memory may fail without setting an exception (the
# preloaded library fails it so): the first use of each operation group fails with MemoryError, and
# the next use makes its class.
TYPE_CREATION = r"""
import ctypes, json, os, sys, _kavro_oqa
preload = ctypes.CDLL(os.environ["LD_PRELOAD"])
# An interpreter linked into its executable (as Debian's) binds the module's calls of its C API to
# itself, ahead of any preloaded library: the failure cannot be made there.
address = lambda function: ctypes.cast(function, ctypes.c_void_p).value
if address(ctypes.pythonapi.PyType_FromSpec) != address(preload.PyType_FromSpec):
    print(json.dumps("the interpreter's executable binds its own PyType_FromSpec"))
    sys.exit(0)
sdk = _kavro_oqa.CoreSDK(url=sys.argv[1])

def outcome(attribute):
    try:
        return ["ok", type(getattr(sdk, attribute)).__name__]
    except BaseException as error:  # PanicException too
        return [type(error).__name__, str(error)]

outcomes = {}
for attribute in ("stock", "accounting", "futopt", "futopt_accounting"):
    preload.kavro_fail_type_creation(1)
    failed = outcome(attribute)
    outcomes[attribute] = [failed, preload.kavro_type_creations_disarm(), outcome(attribute)]
print(json.dumps(outcomes))
"""


def test_a_type_creation_that_fails_without_an_exception_fails_with_memory_error(gateway, tmp_path, preload):
    [outcomes] = run_program(tmp_path, TYPE_CREATION, gateway.wss_url(), env=preload())
    if isinstance(outcomes, str):
        pytest.skip(outcomes)
    assert outcomes == {
        "stock": [["MemoryError", ""], 1, ["ok", "Stock"]],
        "accounting": [["MemoryError", ""], 1, ["ok", "Accounting"]],
        "futopt": [["MemoryError", ""], 1, ["ok", "Futopt"]],
        "futopt_accounting": [["MemoryError", ""], 1, ["ok", "FutoptAccounting"]],
    }
