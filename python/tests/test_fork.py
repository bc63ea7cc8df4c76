"""fork() in a program with a CoreSDK, the way trading programs fork: from the main thread and from
another, from a callable and from a signal handler in the middle of a call. Each case runs a program in a
child process against the fake gateway: the child never hangs and never acts on what the parent had
begun, and the parent's connection goes on serving the parent."""
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

from sdk_helpers import AT_A_TERMINAL, login_body, order_push, run_program, stock_order_reply, stock_record

CLOSED = "Unable to make method calls because underlying connection is closed"
OUTCOME_UNKNOWN = (CLOSED + "; the request was sent and its outcome is unknown: check the order results before "
                   "sending it again")

# What the programs below share: the sockets of the process that are connected to a port, and the
# names of its threads.
SHARED = r"""
import json, os, sys, threading, time, _kavro_oqa
from sdk_helpers import stock_buy

def sockets_to(port):
    inodes = set()
    for table in ("/proc/self/net/tcp", "/proc/self/net/tcp6"):
        with open(table) as rows:
            for row in list(rows)[1:]:
                fields = row.split()
                if int(fields[2].rsplit(":", 1)[1], 16) == port:
                    inodes.add(fields[9])
    return inodes & open_sockets()

def open_sockets():
    inodes = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return inodes

def thread_names():
    return sorted(open(f"/proc/self/task/{t}/comm").read().strip() for t in os.listdir("/proc/self/task"))
"""

# A program with a CoreSDK logged in over wss forks while another of its threads waits in a query
# (which holds the CoreSDK's lock for its whole wait), from its main thread or from a thread of its
# own; the child calls the inherited CoreSDK, drops it, places an order through a CoreSDK of its own
# and ends with sys.exit(0); the parent then places an order on its own connection.
FORK = SHARED + r"""
url, personal_id, port, where = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sdk = _kavro_oqa.CoreSDK(url=url)
account = sdk.dma_login(personal_id, "pw").data[0]
query = threading.Thread(target=sdk.stock.get_order_results, args=(account,))
query.start()
time.sleep(0.3)
parents_socket = sockets_to(port)

def child():
    global sdk
    def outcome(call):
        try:
            result = call()
        except ValueError as error:
            return "ValueError: " + str(error)
        return getattr(result, "message", result)
    start = time.monotonic()
    calls = {
        "place_order": outcome(lambda: sdk.stock.place_order(account, stock_buy())),
        "get_order_results": outcome(lambda: sdk.stock.get_order_results(account)),
        "dma_login": outcome(lambda: sdk.dma_login(personal_id, "pw")),
        "exchange_realtime_token": outcome(sdk.exchange_realtime_token),
        "logout": outcome(sdk.logout),
    }
    calls_took = time.monotonic() - start
    kept_socket = sorted(parents_socket & open_sockets())
    sdk.shutdown()
    del sdk
    # A CoreSDK of the child's own works as anywhere, with a log writer thread of its own.
    own = _kavro_oqa.CoreSDK(url=url)
    own_account = own.dma_login(personal_id, "pw").data[0]
    own_order = own.stock.place_order(own_account, stock_buy())
    print(json.dumps({"child": calls, "calls_took": calls_took, "kept_socket": kept_socket,
                      "threads": thread_names(), "own_order": [own_order.is_success, own_order.message],
                      "exit_at": time.monotonic()}), flush=True)
    if where == "main":
        sys.exit(0)
    # The end of a thread ends no process: a worker forked from a thread ends as multiprocessing's do.
    os._exit(0)

def fork():
    pid = os.fork()
    if pid == 0:
        child()
    os.waitpid(pid, 0)

if where == "main":
    fork()
else:
    forker = threading.Thread(target=fork)
    forker.start()
    forker.join()
ended = time.monotonic()
query.join()
order = sdk.stock.place_order(account, stock_buy())
print(json.dumps({"child_ended_at": ended, "parent_order": [order.is_success, order.message],
                  "parents_socket": len(parents_socket)}), flush=True)
"""


@pytest.mark.parametrize("where", ["main", "thread"])
def test_a_forked_child_closes_the_core_sdk_it_inherits_and_leaves_the_parents_connection_alone(
        gateway, pki, tmp_path, where):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    gateway.reply("GetXBFTXOrd", status={}, body={}, delay_ms=1500)
    stock_order_reply(gateway)
    child, parent = run_program(tmp_path, FORK, gateway.wss_url(), pki.personal_id, gateway.wss_port, where)
    closed = "ValueError: " + CLOSED
    assert child["child"] == {"place_order": CLOSED, "get_order_results": CLOSED, "dma_login": CLOSED,
                              "exchange_realtime_token": closed, "logout": False}
    assert child["calls_took"] < 0.5
    # The child's copy of the connection's socket was closed as it began.
    assert parent["parents_socket"] == 1 and child["kept_socket"] == []
    assert "kavro-log" in child["threads"]
    assert child["own_order"] == parent["parent_order"] == [True, None]
    # The child's exit holds nothing up: with the parent's threads it would wait for each in turn.
    assert parent["child_ended_at"] - child["exit_at"] < 3.0
    # Nothing of the inherited CoreSDK reached the gateway: the parent's connection carried the
    # parent's login (with the product code loads after it), its query and its order only.
    parents, childs = [c["id"] for c in gateway.connections()]
    login = ["AthPWDAUTHN", "GetNFOMacomExt", "GetNFOMacomExt"]
    assert [frame["oprn"] for frame in gateway.frames(conn=parents)] == login + ["GetXBFTXOrd", "SetXBFTXOrd"]
    assert [frame["oprn"] for frame in gateway.frames(conn=childs)] == login + ["SetXBFTXOrd"]


# A callable forks when the first of four order reports reaches it, while the other three wait behind
# it; in the child it returns, or calls sys.exit(0). The child delivers none of the reports that wait
# and ends; the parent delivers all four.
IN_CALLABLE = SHARED + r"""
url, personal_id, how = sys.argv[1:4]
sdk = _kavro_oqa.CoreSDK(url=url)
account = sdk.dma_login(personal_id, "pw").data[0]
parent = os.getpid()
reports = []
forked = threading.Event()
child = []

def on_order(error, report):
    if os.getpid() != parent:
        print(json.dumps({"delivered_in_child": report.order_no}), flush=True)
        return
    reports.append(report.order_no)
    if len(reports) > 1:
        return
    time.sleep(0.3)  # the other reports come meanwhile
    pid = os.fork()
    if pid == 0:
        print(json.dumps({"forked": True}), flush=True)
        if how == "exit":
            sys.exit(0)
        return
    child.append(pid)
    forked.set()

sdk.set_on_order(on_order)
for _ in range(4):
    sdk.stock.place_order(account, stock_buy())
forked.wait(10)
deadline = time.monotonic() + 10
status = None
while time.monotonic() < deadline:
    pid, status = os.waitpid(child[0], os.WNOHANG)
    if pid:
        break
    time.sleep(0.01)
else:
    os.kill(child[0], 9)
    os.waitpid(child[0], 0)
    status = "hung"
while len(reports) < 4 and time.monotonic() < deadline + 5:
    time.sleep(0.01)
print(json.dumps({"child_status": status, "reports": reports}), flush=True)
sdk.shutdown()
"""


@pytest.mark.parametrize("how", ["return", "exit"])
def test_a_callable_that_forks_returns_in_the_child_to_a_dispatcher_that_delivers_nothing_and_ends(
        gateway, pki, tmp_path, how):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    stock_order_reply(gateway, push_after=order_push(stock_record()))
    lines = run_program(tmp_path, IN_CALLABLE, gateway.wss_url(), pki.personal_id, how, timeout=40)
    assert lines == [{"forked": True}, {"child_status": 0, "reports": ["x0001"] * 4}]


# A signal handler forks while the main thread waits for a query's or an order's reply; the child
# returns from the handler. Its call ends at once, as on a closed connection (for an order, whose
# request had left, with its outcome unknown), and the child ends; the parent's call gets its reply.
# What the programs of a signal handler's fork share: a CoreSDK logged in, and a SIGALRM handler that
# forks, noting when in forked[0] and fork()'s value in forked[1].
HANDLER_FORKS = SHARED + r"""
import signal
url, personal_id = sys.argv[1:3]
sdk = _kavro_oqa.CoreSDK(url=url)
account = sdk.dma_login(personal_id, "pw").data[0]
forked = []

def fork_here(signum, frame):
    forked.append(time.monotonic())
    forked.append(os.fork())

signal.signal(signal.SIGALRM, fork_here)
"""

IN_HANDLER = HANDLER_FORKS + r"""
call = sys.argv[3]
signal.setitimer(signal.ITIMER_REAL, 0.3)
calls = {"query": lambda: sdk.stock.get_order_results(account),
         "order": lambda: sdk.stock.place_order(account, stock_buy())}
result = calls[call]()
print(json.dumps({"child": forked[1] == 0, "success": result.is_success, "message": result.message,
                  "after_fork": time.monotonic() - forked[0]}), flush=True)
if forked[1] == 0:
    sys.exit(0)
os.waitpid(forked[1], 0)
"""


# The parent's call gets the gateway's answer: an order, and for the query its empty list.
@pytest.mark.parametrize("call, oprn, child_message, parents", [
    ("query", "GetXBFTXOrd", CLOSED, [False, "查無資料"]),
    ("order", "SetXBFTXOrd", OUTCOME_UNKNOWN, [True, None]),
])
def test_a_fork_from_a_signal_handler_ends_the_childs_waiting_call(gateway, pki, tmp_path, call, oprn,
                                                                   child_message, parents):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    gateway.reply("GetXBFTXOrd", status={}, body={}, delay_ms=1500)
    stock_order_reply(gateway, delay_ms=1500)
    child, parent = sorted(run_program(tmp_path, IN_HANDLER, gateway.wss_url(), pki.personal_id, call, timeout=30),
                           key=lambda line: not line["child"])
    assert (child["child"], child["success"], child["message"]) == (True, False, child_message)
    assert child["after_fork"] < 1.0
    assert [parent["child"], parent["success"], parent["message"]] == [False] + parents
    assert [frame["oprn"] for frame in gateway.frames(oprn=oprn)] == [oprn]


# A signal handler forks while the main thread waits for the CoreSDK's lock, which another thread's
# query holds until its reply comes; the child returns from the handler. In the child a call that
# changes state at the gateway ends at once, sending nothing (the lock is the parent's), with its
# outcome unknown: the parent's same call goes out once the query is over, so a child that sent it
# again would carry it out twice.
BEHIND_A_QUERY = HANDLER_FORKS + r"""
call = sys.argv[3]
calls = {"place_order": lambda: sdk.stock.place_order(account, stock_buy()),
         "reserve_cash": lambda: sdk.stock.reserve_cash(account, 50000),
         "reserve_stock": lambda: sdk.stock.reserve_stock(account, "2330", 1000),
         "transfer_stock": lambda: sdk.stock.transfer_stock(account, "6461", "98765", "2330", 1000)}
query = threading.Thread(target=lambda: sdk.stock.get_order_results(account))
query.start()
time.sleep(0.2)
signal.setitimer(signal.ITIMER_REAL, 0.3)
result = calls[call]()
print(json.dumps({"child": forked[1] == 0, "success": result.is_success, "message": result.message,
                  "after_fork": time.monotonic() - forked[0]}), flush=True)
if forked[1] == 0:
    sys.exit(0)
query.join()
os.waitpid(forked[1], 0)
"""


@pytest.mark.parametrize("call, oprn", [
    ("place_order", "SetXBFTXOrd"),
    ("reserve_cash", "VetXBFTXORD"),
    ("reserve_stock", "VetXBFTXORD"),
    ("transfer_stock", "VetXBFTXORD"),
])
def test_a_fork_from_a_signal_handler_while_waiting_for_the_core_sdk_ends_the_childs_call(gateway, pki, tmp_path,
                                                                                          call, oprn):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    gateway.reply("GetXBFTXOrd", status={}, body={}, delay_ms=1500)
    gateway.holdings("6460", "26", {"2330": 5000})
    stock_order_reply(gateway)
    child, parent = sorted(run_program(tmp_path, BEHIND_A_QUERY, gateway.wss_url(), pki.personal_id, call,
                                       timeout=30),
                           key=lambda line: not line["child"])
    assert (child["child"], child["success"], child["message"]) == (True, False, OUTCOME_UNKNOWN)
    assert child["after_fork"] < 1.0
    assert (parent["child"], parent["success"]) == (False, True), parent
    assert [len(gateway.frames(oprn=name)) for name in ("GetXBFTXOrd", oprn)] == [1, 1]


class SlowHandshakes:
    """A TCP relay in front of the gateway that holds back the gateway's first bytes of each
    connection for `delay` seconds: a TLS handshake through it waits that long for the server's
    answer."""

    def __init__(self, port, delay):
        self.port, self.delay = port, delay
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = self.listener.getsockname()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.port))
            threading.Thread(target=self._relay, args=(client, server, 0), daemon=True).start()
            threading.Thread(target=self._relay, args=(server, client, self.delay), daemon=True).start()

    @staticmethod
    def _relay(source, target, delay):
        try:
            first = True
            while data := source.recv(65536):
                if first and delay:
                    time.sleep(delay)
                first = False
                target.sendall(data)
        except OSError:
            pass
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.listener.close()


# A signal handler forks during CoreSDK()'s TLS handshake, against a gateway slow to answer it; the
# child returns from the handler. In the child CoreSDK() fails at once; the parent's connect completes
# and serves the parent.
IN_HANDSHAKE = SHARED + r"""
import signal
url, personal_id = sys.argv[1:3]
forked = []

def fork_here(signum, frame):
    forked.append(os.fork())

signal.signal(signal.SIGALRM, fork_here)
signal.setitimer(signal.ITIMER_REAL, 0.3)
start = time.monotonic()
try:
    sdk = _kavro_oqa.CoreSDK(url=url)
    outcome = "connected"
except ValueError as error:
    outcome = str(error)
took = time.monotonic() - start
if forked[0] == 0:
    print(json.dumps({"child": outcome, "took": took}), flush=True)
    sys.exit(0)
account = sdk.dma_login(personal_id, "pw").data[0]
order = sdk.stock.place_order(account, stock_buy())
os.waitpid(forked[0], 0)
print(json.dumps({"parent": outcome, "order": order.is_success}), flush=True)
"""


def test_a_fork_from_a_signal_handler_during_the_handshake_leaves_the_connect_to_the_parent(gateway, pki, tmp_path):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    stock_order_reply(gateway)
    relay = SlowHandshakes(gateway.wss_port, delay=1.0)
    try:
        url = f"wss://localhost:{relay.address[1]}/LUMO/QRVDWS"
        lines = run_program(tmp_path, IN_HANDSHAKE, url, pki.personal_id, timeout=40)
    finally:
        relay.close()
    child, parent = sorted(lines, key=lambda line: "child" not in line)
    assert child["child"] == CLOSED and child["took"] < 0.8
    assert parent == {"parent": "connected", "order": True}
    assert len(gateway.connections()) == 1


# A thread of the program forks; in the child that thread is the main thread, so Ctrl-C ends a call
# there as it would on the main thread of any program: a query of the child's own CoreSDK whose reply
# the gateway withholds.
FROM_A_THREAD = SHARED + AT_A_TERMINAL + r"""
url, personal_id = sys.argv[1:3]

def work():
    pid = os.fork()
    if pid == 0:
        sdk = _kavro_oqa.CoreSDK(url=url)
        account = sdk.dma_login(personal_id, "pw").data[0]
        sent = []
        def ctrl_c():
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Timer(0.5, ctrl_c).start()
        try:
            sdk.stock.get_order_results(account)
            outcome = "returned"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        print(json.dumps({"outcome": outcome, "after_ctrl_c": time.monotonic() - sent[0]}), flush=True)
        os._exit(0)
    os.waitpid(pid, 0)

forker = threading.Thread(target=work)
forker.start()
forker.join()
"""


def test_ctrl_c_ends_a_call_in_a_child_forked_from_another_thread(gateway, pki, tmp_path):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    gateway.reply("GetXBFTXOrd", status={}, body={}, delay_ms=5000)
    [child] = run_program(tmp_path, FROM_A_THREAD, gateway.wss_url(), pki.personal_id, timeout=30)
    assert child["outcome"] == "KeyboardInterrupt" and child["after_ctrl_c"] < 1.0, child


# Ctrl-C while a CoreSDK is dropped, its callable blocking and the gateway ignoring the close: the one
# interrupt ends every wait of the drop, the connection is cut at once, and the KeyboardInterrupt comes
# right after the statement that dropped it.
DROP = SHARED + AT_A_TERMINAL + r"""
url, personal_id, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
sdk = _kavro_oqa.CoreSDK(url=url)
sdk.dma_login(personal_id, "pw")
blocking = threading.Event()
def blocks(code, text):
    blocking.set()
    time.sleep(10)
sdk.set_on_event(blocks)
sdk.dma_login(personal_id, "pw")  # its event reaches the callable, which blocks
blocking.wait(5)
connection = sockets_to(port)
print(json.dumps({"ready": len(connection)}), flush=True)
sys.stdin.readline()  # the gateway stops reading
sent = []
def ctrl_c():
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Timer(0.3, ctrl_c).start()
try:
    del sdk
    for _ in range(1000):
        pass
    outcome = "dropped"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
interrupted = time.monotonic() - sent[0]
while connection & open_sockets() and time.monotonic() - sent[0] < 5:
    time.sleep(0.01)
print(json.dumps({"outcome": outcome, "after_ctrl_c": interrupted,
                  "socket_closed_after": time.monotonic() - sent[0]}), flush=True)
os._exit(0)
"""


def test_ctrl_c_during_a_drop_ends_all_its_waits_and_cuts_the_connection(gateway, pki, tmp_path):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    (tmp_path / "dma_setting.json").write_text("{}")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    program = subprocess.Popen([sys.executable, "-c", DROP, gateway.wss_url(), pki.personal_id, str(gateway.wss_port)],
                               cwd=tmp_path, env=env, text=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        assert json.loads(program.stdout.readline()) == {"ready": 1}
        [connection] = gateway.connections()
        gateway.reading(False, conn=connection["id"])
        program.stdin.write("\n")
        program.stdin.flush()
        dropped = json.loads(program.stdout.readline())
        _, err = program.communicate(timeout=30)
    finally:
        if program.poll() is None:
            program.kill()
    assert program.returncode == 0 and err == "", err[-3000:]
    assert dropped["outcome"] == "KeyboardInterrupt", dropped
    assert dropped["after_ctrl_c"] < 1.0 and dropped["socket_closed_after"] < 1.0, dropped


# A fork of a fork is a fork like any other: a CoreSDK that a child's child makes logs in, orders and
# has a log writer thread of its own, as one made in a child does.
GRANDCHILD = SHARED + r"""
url, personal_id = sys.argv[1:3]
sdk = _kavro_oqa.CoreSDK(url=url)
account = sdk.dma_login(personal_id, "pw").data[0]

def in_grandchild():
    own = _kavro_oqa.CoreSDK(url=url)
    own_account = own.dma_login(personal_id, "pw").data[0]
    order = own.stock.place_order(own_account, stock_buy())
    print(json.dumps({"threads": thread_names(), "order": [order.is_success, order.message]}), flush=True)
    sys.exit(0)

pid = os.fork()
if pid == 0:
    inner = os.fork()
    if inner == 0:
        in_grandchild()
    os.waitpid(inner, 0)
    os._exit(0)
os.waitpid(pid, 0)
sdk.shutdown()
"""


def test_a_core_sdk_made_in_a_childs_child_has_a_log_writer_of_its_own(gateway, pki, tmp_path):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    stock_order_reply(gateway)
    [grandchild] = run_program(tmp_path, GRANDCHILD, gateway.wss_url(), pki.personal_id)
    assert grandchild["order"] == [True, None]
    assert grandchild["threads"].count("kavro-log") == 1


# An exit handler registered before the module's import runs after the library's exit step, which has
# closed the connections and the way to OpenSSL for calls; it forks while daemon threads keep calling
# (and so logging). A fork takes as long as any: it does not wait for the log writer.
AT_EXIT = r"""
import atexit, json, os, sys, threading, time

def fork_at_exit():
    slowest = 0.0
    for _ in range(40):
        time.sleep(0.01)  # the daemon threads call meanwhile
        start = time.monotonic()
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        slowest = max(slowest, time.monotonic() - start)
        os.waitpid(pid, 0)
    print(json.dumps({"slowest": slowest}), flush=True)

atexit.register(fork_at_exit)
import _kavro_oqa
from sdk_helpers import stock_buy

url, personal_id = sys.argv[1:3]
sdk = _kavro_oqa.CoreSDK(url=url)
account = sdk.dma_login(personal_id, "pw").data[0]

def order_for_ever():
    while True:
        sdk.stock.place_order(account, stock_buy())

for _ in range(3):
    threading.Thread(target=order_for_ever, daemon=True).start()
time.sleep(0.5)
"""


def test_a_fork_at_the_programs_end_does_not_wait_for_the_log_writer(gateway, pki, tmp_path):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    stock_order_reply(gateway)
    [forks] = run_program(tmp_path, AT_EXIT, gateway.wss_url(), pki.personal_id)
    # One that waited for the writer took its limit, a second.
    assert forks["slowest"] < 0.5


# A thread's login reads its certificate from a disk that stalls for three seconds while the main thread
# forks: the fork waits for no file read, only for the library's brief uses of OpenSSL.
STALLED_CERTIFICATE = SHARED + r"""
url, personal_id, cert_path = sys.argv[1:4]
sdk = _kavro_oqa.CoreSDK(url=url)
login = threading.Thread(target=lambda: sdk.login(personal_id, "pw", cert_path, "pw"))
login.start()
time.sleep(0.5)  # the login's read of the certificate has begun, and stalls
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os._exit(0)
took = time.monotonic() - start
os.waitpid(pid, 0)
login.join()
print(json.dumps({"fork_took": took}), flush=True)
"""


def test_a_fork_does_not_wait_for_a_certificate_read_from_a_disk_that_stalls(gateway, pki, tmp_path, preload):
    certificate = tmp_path / "stalled.p12"
    certificate.write_bytes(b"not read before the disk answers")
    [forked] = run_program(tmp_path, STALLED_CERTIFICATE, gateway.wss_url(), pki.personal_id, certificate,
                           env=preload(stalled_files=[certificate], stall_ms=3000))
    assert forked["fork_took"] < 1.0
