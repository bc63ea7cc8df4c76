"""A program whose process has run out of descriptors: each call that needs one fails with an ordinary
exception (or failed result) that names the system's reason, and the CoreSDK works again as soon as
descriptors are free. Each case runs a program in a child process against the fake gateway, with the
descriptor table full but for a few (0 to 3: a connection needs several, its io_context's among them)."""
from urllib.parse import urlsplit

import pytest

from _kavro_oqa import TesmiRealtime
from sdk_helpers import login_body, run_program, stock_order_reply

NO_DESCRIPTOR = "Too many open files"

# How each call's text begins (which step met the full table depends on how many were free); the
# system's reason ends it, after the host when it was the name lookup that met it.
TOKEN_SHAPES = ("Realtime Token error, error connecting to api.marketdata.kavro.com.tw:443: ",
                "Realtime Token error, TLS error: the default verify paths could not be set up: ")
CONNECT_SHAPES = ("WebSocket connect failed: ", "IO error: ")
LOGIN_SHAPES = tuple("Login Error, " + shape for shape in CONNECT_SHAPES) + (
    "The DMA settint file location my be wrong ./dma_setting.json: ",)


def names_no_descriptor(text, shapes):
    return text.startswith(shapes) and text.endswith((NO_DESCRIPTOR, NO_DESCRIPTOR + " (localhost)"))

# A CoreSDK logged in with DMA; then, with all descriptors but `free` taken, the market-data token
# and a second CoreSDK. The same CoreSDK logs out and, with the table full again, logs in anew (its
# login must connect afresh). Then the descriptors are given back: the CoreSDK logs in, asks for the
# token, places an order and logs out. Each outcome is printed as [exception type or "ok", text]; a
# PanicException, which no `except Exception` catches, ends the program with a traceback.
# What each program starts with: its arguments' URL, personal ID and number of descriptors left free,
# and the means to fill the descriptor table but for those.
FILLING = r"""
import errno, json, os, resource, sys, time, _kavro_oqa
url, personal_id, free = sys.argv[1], sys.argv[2], int(sys.argv[3])

# A small table, so that filling it takes a moment.
resource.setrlimit(resource.RLIMIT_NOFILE, (256, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

def take_all_but_free():
    held = []
    while True:
        try:
            held.append(os.dup(0))
        except OSError as error:
            assert error.errno == errno.EMFILE, error
            break
    for _ in range(free):
        os.close(held.pop())
    return held

def give_back(held):
    for fd in held:
        os.close(fd)

def outcome(call):
    try:
        return ["ok", call()]
    except Exception as error:
        return [type(error).__name__, str(error)]
"""

PROGRAM = FILLING + r"""
from sdk_helpers import stock_buy

def login():
    result = sdk.dma_login(personal_id, "pw")
    return [result.is_success, result.message]

def sockets():
    found = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").startswith("socket:"):
                found.append(fd)
        except OSError:  # closed meanwhile (the listing's own among them)
            pass
    return found

sdk = _kavro_oqa.CoreSDK(url=url)
account = sdk.dma_login(personal_id, "pw").data[0]

held = take_all_but_free()
token = outcome(sdk.exchange_realtime_token)
second = outcome(lambda: _kavro_oqa.CoreSDK(url=url) and "made")
give_back(held)

assert sdk.logout()
deadline = time.monotonic() + 10
while sockets() and time.monotonic() < deadline:  # the connection's socket closes on its own thread
    time.sleep(0.01)
held = take_all_but_free()
relogin = outcome(login)
give_back(held)

print(json.dumps({"token": token, "second": second, "relogin": relogin}))
print(json.dumps({"login": outcome(login), "token": outcome(sdk.exchange_realtime_token),
                  "order": outcome(lambda: sdk.stock.place_order(account, stock_buy()).is_success),
                  "logout": outcome(sdk.logout)}))
"""


@pytest.mark.parametrize("free", [0, 1, 2, 3])
def test_a_call_without_descriptors_fails_with_the_systems_reason_and_the_core_sdk_works_once_they_are_back(
        gateway, pki, tmp_path, preload, monkeypatch, free):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    gateway.reply("Ath3rdAUTHN", status={}, body={"XPSAUTHN": {"auth": "a"}})
    stock_order_reply(gateway)
    host = urlsplit(TesmiRealtime.realtime_rest_url()).hostname
    for name, value in preload(local={host: gateway.https_port}).items():
        monkeypatch.setenv(name, value)

    without, back = run_program(tmp_path, PROGRAM, gateway.wss_url(), pki.personal_id, free)

    assert without["token"][0] == "ValueError" and names_no_descriptor(without["token"][1], TOKEN_SHAPES), without
    assert without["second"][0] == "ValueError" and names_no_descriptor(without["second"][1], CONNECT_SHAPES), without
    assert without["relogin"][0] == "ok", without
    relogin_ok, relogin_text = without["relogin"][1]
    assert relogin_ok is False and names_no_descriptor(relogin_text, LOGIN_SHAPES), without
    assert back == {"login": ["ok", [True, None]], "token": ["ok", "fake-market-data-token"],
                    "order": ["ok", True], "logout": ["ok", True]}


# The first CoreSDK of a process, made with the table full: its name lookup is the process's first,
# which reads the resolver's files and opens its socket.
FIRST = FILLING + r"""
held = take_all_but_free()
made = outcome(lambda: _kavro_oqa.CoreSDK(url=url) and "made")
give_back(held)
print(json.dumps(made))
"""


@pytest.mark.parametrize("free", [0, 1, 2, 3])
def test_the_first_core_sdk_of_a_process_names_the_want_of_descriptors_also_at_its_name_lookup(
        gateway, tmp_path, free):
    assert urlsplit(gateway.wss_url()).hostname == "localhost"
    [made] = run_program(tmp_path, FIRST, gateway.wss_url(), "-", free)
    assert made[0] == "ValueError" and names_no_descriptor(made[1], CONNECT_SHAPES), made
