"""Python launcher and control client of the fake gateway (testing/fake_gateway.py, whose module doc
describes the control protocol and the records).

    gw = FakeGateway.start(cert_dir)          # spawns the process, reads its ports
    gw.wss_url()                              # "wss://localhost:<port>/LUMO/QRVDWS"
    gw.reply("AthMFAAUTHN", body={...}, status={})
    frames = gw.wait_frames(1, oprn="AthMFAAUTHN")
    frames[0]["data"]                         # the bytes exactly as received
    gw.stop()

Every control method sends one request and returns the answer's fields; an answer with ok false
raises GatewayError (its ``answer`` holds the whole answer, e.g. the frames seen before a time-out).
Timeouts are in seconds here (milliseconds on the wire). The client is safe to use from several
threads: requests are serialised on one control connection.

The process runs in its own process group with --exit-on-stdin-eof: it ends when stop() is called,
when this process ends (its stdin pipe closes), or at interpreter exit.
"""

from __future__ import annotations

import atexit
import base64
import json
import os
import selectors
import signal
import socket
import subprocess
import sys
import threading
from pathlib import Path
from typing import Any

GATEWAY_SCRIPT = Path(__file__).resolve().parent / "fake_gateway.py"
GATEWAY_PATH = "/LUMO/QRVDWS"
TOKEN_PATH = "/marketdata/v1.0/kavro/auth/sdk-token"


class GatewayError(Exception):
    def __init__(self, answer: dict) -> None:
        super().__init__(answer.get("error", "fake gateway request failed"))
        self.answer = answer


def _with_bytes(frames: list[dict]) -> list[dict]:
    for f in frames:
        f["data"] = base64.b64decode(f["data_b64"])
    return frames


class FakeGateway:
    def __init__(self, proc: subprocess.Popen, info: dict) -> None:
        self.proc = proc
        self.info = info
        self.ws_port: int = info["ws_port"]
        self.wss_port: int | None = info["wss_port"]
        self.https_port: int | None = info["https_port"]
        self.control_port: int = info["control_port"]
        self.ca_file: str | None = info["ca_file"]
        self._lock = threading.Lock()
        self._sock: socket.socket | None = None
        self._file = None
        self.bad_signatures_allowed = False
        atexit.register(self.stop)

    @classmethod
    def start(cls, cert_dir: str | os.PathLike | None = None, *, tls: bool = True, verbose: bool = False,
              timeout: float = 30.0) -> "FakeGateway":
        args = [sys.executable, str(GATEWAY_SCRIPT), "--exit-on-stdin-eof"]
        if not tls:
            args.append("--no-tls")
        elif cert_dir is not None:
            args += ["--cert-dir", str(cert_dir)]
        if verbose:
            args.append("--verbose")
        proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, process_group=0)
        try:
            with selectors.DefaultSelector() as sel:
                sel.register(proc.stdout, selectors.EVENT_READ)
                line = proc.stdout.readline() if sel.select(timeout) else b""
            if not line:
                raise RuntimeError(f"fake gateway did not start within {timeout}s")
            return cls(proc, json.loads(line))
        except BaseException:
            _end(proc, 0)
            raise

    def stop(self, timeout: float = 5.0) -> None:
        """Ends the process (idempotent): closes its stdin, then kills its group if it lingers."""
        with self._lock:
            if self._sock is not None:
                self._sock.close()
                self._sock = None
        _end(self.proc, timeout)

    # --- addresses ---

    def ws_url(self, path: str = GATEWAY_PATH) -> str:
        return f"ws://127.0.0.1:{self.ws_port}{path}"

    def wss_url(self, path: str = GATEWAY_PATH) -> str:
        return f"wss://localhost:{self.wss_port}{path}"

    def token_url(self, path: str = TOKEN_PATH) -> str:
        return f"https://localhost:{self.https_port}{path}"

    # --- control ---

    def call(self, cmd: str, _timeout: float = 10.0, **fields: Any) -> dict:
        """One control request; fields whose value is None are left out."""
        return self.request({"cmd": cmd, **{k: v for k, v in fields.items() if v is not None}}, _timeout)

    def request(self, request: dict, timeout: float = 10.0) -> dict:
        """One control request exactly as given."""
        with self._lock:
            if self._sock is None:
                self._sock = socket.create_connection(("127.0.0.1", self.control_port), timeout=10)
                self._file = self._sock.makefile("rb")
            self._sock.settimeout(timeout)
            self._sock.sendall(json.dumps(request).encode() + b"\n")
            line = self._file.readline()
        if not line:
            raise GatewayError({"error": "control connection closed"})
        answer = json.loads(line)
        if not answer.pop("ok"):
            raise GatewayError(answer)
        return answer

    def _wait(self, cmd: str, timeout: float, **fields: Any) -> dict:
        return self.call(cmd, _timeout=timeout + 10, timeout_ms=int(timeout * 1000), **fields)

    def reset(self) -> None:
        self.call("reset")

    def configure(self, *, answer_pings: bool | None = None, nonce: dict | None = None) -> None:
        self.call("configure", answer_pings=answer_pings, nonce=nonce)

    def reply(self, oprn: str, count: int | None = None, **action: Any) -> None:
        """Scripts the answer to requests of oprn (see the ``reply`` command for the action fields)."""
        self.call("reply", oprn=oprn, count=count, **action)

    def holdings(self, comp: str, sett: str, stocks: dict[str, int]) -> None:
        """Sets the stock holdings of one account in the reservation and transfer books."""
        self.call("holdings", comp=comp, sett=sett, stocks=stocks)

    def push(self, text: str | None = None, *, data: bytes | None = None, binary: bool = False,
             conn: int | None = None) -> int:
        """Sends text (a text frame) or data (a text frame with these exact bytes, or a binary frame)."""
        fields: dict[str, Any] = {"text": text} if text is not None else {
            "data_b64": base64.b64encode(data or b"").decode()}
        return self.call("push", conn=conn, binary=binary or None, **fields)["conn"]

    def push_nonce(self, conn: int | None = None, **nonce: Any) -> str | None:
        return self.call("push_nonce", conn=conn, **nonce)["nonce"]

    def ping(self, data: bytes = b"", conn: int | None = None) -> None:
        self.call("ping", conn=conn, data_b64=base64.b64encode(data).decode())

    def reading(self, on: bool, conn: int | None = None) -> None:
        self.call("reading", conn=conn, on=on)

    def close(self, mode: str = "clean", *, code: int | None = 1000, reason: str = "", conn: int | None = None) -> None:
        request = {"cmd": "close", "mode": mode, "code": code, "reason": reason}
        if conn is not None:
            request["conn"] = conn
        self.request(request)

    def frames(self, *, conn: int | None = None, oprn: str | None = None, since: int | None = None) -> list[dict]:
        return _with_bytes(self.call("frames", conn=conn, oprn=oprn, since=since)["frames"])

    def wait_frames(self, count: int = 1, *, conn: int | None = None, oprn: str | None = None,
                    since: int | None = None, timeout: float = 5.0) -> list[dict]:
        return _with_bytes(self._wait("wait_frames", timeout, count=count, conn=conn, oprn=oprn, since=since)["frames"])

    def connections(self) -> list[dict]:
        return self.call("connections")["connections"]

    def wait_connections(self, count: int = 1, *, timeout: float = 5.0) -> list[dict]:
        return self._wait("wait_connections", timeout, count=count)["connections"]

    def wait_closed(self, conn: int | None = None, *, timeout: float = 5.0) -> dict:
        return self._wait("wait_closed", timeout, conn=conn)["connection"]

    def wait_pings(self, count: int = 1, *, kind: str = "pings", conn: int | None = None,
                   timeout: float = 5.0) -> dict:
        """Waits until the connection has received count pings (kind "pings") or pongs ("pongs")."""
        return self._wait("wait_pings", timeout, count=count, kind=kind, conn=conn)["connection"]

    def handshakes(self) -> list[dict]:
        return self.call("handshakes")["handshakes"]

    def login_cert(self, ptid: str, cert_file: str | os.PathLike) -> None:
        self.call("login_cert", ptid=ptid, cert_file=str(cert_file))

    def allow_bad_signatures(self) -> None:
        """The ``gateway`` fixture does not fail the test for frames whose signature did not verify."""
        self.bad_signatures_allowed = True

    def token_reply(self, count: int | None = None, **action: Any) -> None:
        self.call("token_reply", count=count, **action)

    def token_requests(self) -> list[dict]:
        return self.call("token_requests")["requests"]

    def wait_token_requests(self, count: int = 1, *, timeout: float = 5.0) -> list[dict]:
        return self._wait("wait_token_requests", timeout, count=count)["requests"]


def _end(proc: subprocess.Popen, grace: float) -> None:
    """Closes the gateway's stdin (its cue to leave), waits up to grace seconds, then kills its
    process group; the group is only signalled while the gateway is unreaped, so its id is still ours."""
    for f in (proc.stdin, proc.stdout):
        if f is not None:
            try:
                f.close()
            except OSError:
                pass
    try:
        proc.wait(grace)
        return
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    proc.wait()
