"""The edge of a program's life: a CoreSDK made after the library's own exit step. The case runs a
program in a child process against the fake gateway and checks what it printed, what reached the
gateway and how long its end took (the child of a fork: test_fork.py)."""
import time

from sdk_helpers import run_program

CLOSED = "Unable to make method calls because underlying connection is closed"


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
