"""bench/loopback_gateway (the order benchmark's gateway) ends cleanly when its standard input closes,
also while its connection threads are busy ending the connections that the client drops at that
moment, as the benchmark does."""
import json
import pathlib
import subprocess

import pytest
import websocket

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROGRAM = ROOT / "build" / "default" / "bench" / "loopback_gateway"

pytestmark = pytest.mark.skipif(not PROGRAM.exists(), reason="build the loopback_gateway target of build/default")

RUNS = 15
CONNECTIONS = 4


def test_exits_with_status_0_and_removes_its_ca_file_whatever_its_connections_do():
    for run in range(RUNS):
        proc = subprocess.Popen([str(PROGRAM)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            info = json.loads(proc.stdout.readline())
            sockets = []
            for _ in range(CONNECTIONS):
                ws = websocket.create_connection(f"wss://localhost:{info['port']}/bench",
                                                 sslopt={"ca_certs": info["ca_file"]}, timeout=10)
                assert "TAPassport" in ws.recv()
                sockets.append(ws)
            # The end of input, and the client's connections dropped without a closing handshake
            # while the gateway leaves.
            proc.stdin.close()
            for ws in sockets:
                ws.sock.close()
            status = proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        assert status == 0, f"run {run}: status {status}; {proc.stderr.read()}"
        assert not pathlib.Path(info["ca_file"]).exists()
