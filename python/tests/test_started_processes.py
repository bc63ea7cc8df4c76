"""A process that a program starts while its CoreSDK is connected holds no socket of the library:
neither the gateway's connection nor the market-data token request's. Each case runs a program in a
child process against the fake gateway; it starts a process that outlives it by far, the test kills
the program, and the gateway must see the connection end then, not when the started process ends."""
import json
import os
import selectors
import signal
import subprocess
import sys
from urllib.parse import urlsplit

import pytest

from _kavro_oqa import TesmiRealtime
from sdk_helpers import login_body

# A program logged in over wss, with a token request under way on another thread (the gateway holds
# its reply), starts a process the way its last argument says once the test tells it to (the
# gateway has the token request by then). It prints the sockets it opened since before its CoreSDK
# and those of them the started process holds, and waits to be killed.
PROGRAM = r"""
import json, os, subprocess, sys, threading, time, _kavro_oqa
url, personal_id, way = sys.argv[1:4]

def sockets(pid="self"):
    found = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:  # closed meanwhile
            continue
        if target.startswith("socket:"):
            found.add(target)
    return found

def exchange_token():
    try:
        sdk.exchange_realtime_token()
    except ValueError:
        pass

before = sockets()
sdk = _kavro_oqa.CoreSDK(url=url)
assert sdk.dma_login(personal_id, "pw").is_success
threading.Thread(target=exchange_token, daemon=True).start()
sys.stdin.readline()
ours = sockets() - before

quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
if way == "popen":
    pid = subprocess.Popen(["sleep", "60"], close_fds=False, **quiet).pid
elif way == "posix_spawn":
    pid = os.posix_spawnp("sleep", ["sleep", "60"], os.environ,
                          file_actions=[(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_RDWR, 0) for fd in (0, 1, 2)])
else:
    assert os.system("sleep 60 </dev/null >/dev/null 2>&1 & echo $! > started.pid") == 0
    with open("started.pid") as f:
        pid = int(f.read())
# The shell's child may not have run sleep yet: until it has, it holds what the shell held.
deadline = time.monotonic() + 10
while open(f"/proc/{pid}/comm").read().strip() != "sleep" and time.monotonic() < deadline:
    time.sleep(0.01)
print(json.dumps({"pid": pid, "ours": len(ours), "held": sorted(sockets(pid) & ours)}), flush=True)
sys.stdin.readline()
"""


def read_line(stream, timeout):
    with selectors.DefaultSelector() as sel:
        sel.register(stream, selectors.EVENT_READ)
        return stream.readline() if sel.select(timeout) else ""


@pytest.mark.parametrize("way", ["popen", "posix_spawn", "system"])
def test_a_started_process_holds_no_socket_of_the_library(gateway, pki, preload, tmp_path, way):
    gateway.reply("AthPWDAUTHN", status={}, body=login_body(pki))
    gateway.reply("Ath3rdAUTHN", status={}, body={"XPSAUTHN": {"auth": "a"}})
    gateway.token_reply(delay_ms=60_000)
    host = urlsplit(TesmiRealtime.realtime_rest_url()).hostname
    (tmp_path / "dma_setting.json").write_text("{}")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               **preload(local={host: gateway.https_port}))
    program = subprocess.Popen([sys.executable, "-c", PROGRAM, gateway.wss_url(), pki.personal_id, way],
                               cwd=tmp_path, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    started = None
    try:
        gateway.wait_token_requests(1, timeout=20)
        program.stdin.write("\n")
        program.stdin.flush()
        line = read_line(program.stdout, timeout=30)
        assert line, program.stderr.read() if program.poll() is not None else "the program printed nothing"
        report = json.loads(line)
        started = report["pid"]
        # The gateway's connection and the token request's, and the started process holds neither.
        assert report["ours"] == 2
        assert report["held"] == []
        [connection] = gateway.connections()
        program.kill()
        program.wait(10)
        # The connection ends with the program, not a minute later with the started process.
        assert not gateway.wait_closed(connection["id"], timeout=5)["open"]
    finally:
        program.kill()
        program.wait(10)
        for stream in (program.stdin, program.stdout, program.stderr):
            stream.close()
        if started is not None:
            try:
                os.kill(started, signal.SIGKILL)
            except ProcessLookupError:
                pass
