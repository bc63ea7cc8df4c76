"""The edges of a program's life: a child made by os.fork() from a program with a CoreSDK, and a
CoreSDK made after the library's own exit step. Each case runs a program in a child process against
the fake gateway and checks what it printed, what reached the gateway and how long its end took."""
import json
import os
import subprocess
import sys
import time

from sdk_helpers import login_body, stock_order_reply

CLOSED = "Unable to make method calls because underlying connection is closed"


def run_program(cwd, source, *args, timeout=60):
    """Runs `source` with `args` in a child process in `cwd` (which holds the DMA settings); the JSON
    values it printed, one a line."""
    (cwd / "dma_setting.json").write_text("{}")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    # A fork of a threaded program is what is under test: the interpreter's warning about it is not.
    done = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", source, *map(str, args)],
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stderr == "", done.stderr[-3000:]
    return [json.loads(line) for line in done.stdout.splitlines()]


# A program with a CoreSDK logged in over wss forks while another of its threads waits in a query
# (which holds the CoreSDK's lock for its whole wait); the child calls the inherited CoreSDK, drops
# it, places an order through a CoreSDK of its own and ends with sys.exit(0); the parent then places
# an order on its own connection.
FORK = r"""
import json, os, sys, threading, time, _kavro_oqa
from sdk_helpers import stock_buy
url, personal_id = sys.argv[1:3]
sdk = _kavro_oqa.CoreSDK(url=url)
account = sdk.dma_login(personal_id, "pw").data[0]
query = threading.Thread(target=sdk.stock.get_order_results, args=(account,))
query.start()
time.sleep(0.3)
pid = os.fork()
if pid == 0:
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
    sdk.shutdown()
    del sdk
    # A CoreSDK of the child's own works as anywhere.
    own = _kavro_oqa.CoreSDK(url=url)
    own_account = own.dma_login(personal_id, "pw").data[0]
    own_order = own.stock.place_order(own_account, stock_buy())
    print(json.dumps({"child": calls, "calls_took": calls_took, "own_order": [own_order.is_success, own_order.message],
                      "exit_at": time.monotonic()}), flush=True)
    sys.exit(0)
os.waitpid(pid, 0)
ended = time.monotonic()
query.join()
order = sdk.stock.place_order(account, stock_buy())
print(json.dumps({"child_ended_at": ended, "parent_order": [order.is_success, order.message]}), flush=True)
"""


def test_a_forked_child_closes_the_core_sdk_it_inherits_and_leaves_the_parents_connection_alone(gateway, pki, tmp_path):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    gateway.reply("GetXBFTXOrd", status={}, body={}, delay_ms=1500)
    stock_order_reply(gateway)
    child, parent = run_program(tmp_path, FORK, gateway.wss_url(), pki.personal_id)
    closed = "ValueError: " + CLOSED
    assert child["child"] == {"place_order": CLOSED, "get_order_results": CLOSED, "dma_login": CLOSED,
                              "exchange_realtime_token": closed, "logout": False}
    assert child["calls_took"] < 0.5
    assert child["own_order"] == parent["parent_order"] == [True, None]
    # The child's exit holds nothing up: with the parent's threads it would wait for each in turn.
    assert parent["child_ended_at"] - child["exit_at"] < 3.0
    # Nothing of the inherited CoreSDK reached the gateway: the parent's connection carried the
    # parent's login (with the product code loads after it), its query and its order only.
    parents, childs = [c["id"] for c in gateway.connections()]
    login = ["AthPWDAUTHN", "GetNFOMacomExt", "GetNFOMacomExt"]
    assert [frame["oprn"] for frame in gateway.frames(conn=parents)] == login + ["GetXBFTXOrd", "SetXBFTXOrd"]
    assert [frame["oprn"] for frame in gateway.frames(conn=childs)] == login + ["SetXBFTXOrd"]


# An exit callable registered before the module is imported runs after the module's own exit step,
# when no CoreSDK is alive: a CoreSDK it makes cannot connect, over either scheme.
LATE = r"""
import atexit, json, sys
urls = sys.argv[1:]
def late():
    import _kavro_oqa
    for url in urls:
        try:
            _kavro_oqa.CoreSDK(url=url)
            print(json.dumps([url, "connected"]), flush=True)
        except ValueError as error:
            print(json.dumps([url, str(error)]), flush=True)
atexit.register(late)
import _kavro_oqa
"""


def test_a_core_sdk_made_after_the_librarys_exit_step_cannot_connect(gateway, tmp_path):
    urls = [gateway.ws_url(), gateway.wss_url()]
    started = time.monotonic()
    assert run_program(tmp_path, LATE, *urls) == [[url, CLOSED] for url in urls]
    assert time.monotonic() - started < 10
    assert gateway.connections() == []
