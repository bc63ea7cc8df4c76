#!/usr/bin/env python3
"""Fake trading gateway: a separate process that speaks the gateway's WebSocket protocol and the
market-data token endpoint, driven by the tests through a loopback control channel.

It runs as its own process, although the SDK's calls release the Python interpreter lock while they
wait: one gateway then serves the C++ suite, pytest and the programs the tests run in child processes
(Ctrl-C and the end of a program are tested that way), and it goes on answering whatever the process
under test does, signalled or exiting.

Start
-----
    python3 testing/fake_gateway.py [--cert-dir DIR] [--no-tls] [--exit-on-stdin-eof] [--verbose]

``--cert-dir DIR`` takes ca.crt, server.crt and server.key from DIR, making them (certs.py) when
missing. Without it a temporary directory is used. ``--no-tls`` serves plain ``ws://`` only.
``--exit-on-stdin-eof`` makes the process end when its standard input closes: launchers hand it a
pipe, so the gateway ends with the test process however that ends. SIGTERM and SIGINT end it too.

Once listening it prints one JSON line on stdout and nothing more there::

    {"pid": 123, "ws_port": 40001, "wss_port": 40002, "https_port": 40003, "control_port": 40004,
     "ca_file": "/tmp/.../ca.crt"}

(``wss_port``, ``https_port`` and ``ca_file`` are null with --no-tls.) Everything listens on
127.0.0.1. The TLS certificate is valid for "localhost", 127.0.0.1 and ::1 and issued by the test CA
in ca_file; clients trust it only through SSL_CERT_FILE.

WebSocket endpoints (ws_port plain, wss_port TLS)
-------------------------------------------------
- ``/LUMO/QRVDWS`` (any query): the gateway. Every new connection gets a connection id (1, 2, ...
  for the life of the process) and, unless configured otherwise, the login-nonce system message
  ``{"_c":"SYS","_t":"SYS.TAPassport","Z":0,"_code":0,"_mesg":"","_time":"<now>"}{"TAPassport":
  {"nonce":"<32 hex digits, fresh per connection>","to":30}}``.
- ``/redirect/N`` (N >= 1): HTTP 302 with ``Location: <scheme>://<Host header>/redirect/N-1``, the
  last hop pointing at ``/LUMO/QRVDWS``: exactly N redirects.
- ``/redirect-no-location``: HTTP 302 without a Location header.
- ``/redirect-to?location=URL`` (URL percent-encoded): HTTP 302 with ``Location: URL``, for
  redirects to another scheme, host or port.
- any other path: HTTP 404.

Every received text or binary message is recorded as a frame (below). A text message whose first
JSON value is an object with a text ``_oprn`` is a request: after the verifier of its operation (if
one is registered in VERIFIERS) has run, it is answered by the next scripted action for its
operation. Without a script, an operation with a default answer (DEFAULT_ANSWERS, below) gets that;
any other the success reply: header ``{"_oprn":<oprn>,
"_requestID":<id>,"Z":0,"_code":0,"_mesg":"","_time":<now>}`` and body ``{"TASystem":{"oprn":<oprn>},
"TAStatus":{"date":"YYYYMMDD","time":"HHMMSSmmm","code":0,"count":0}}``, written back to back as
compact JSON; the reservation and transfer operations are answered from the books instead (see
Reservation and transfer books). Pings are answered with pongs (unless switched off) and recorded.

HTTPS endpoint (https_port)
---------------------------
``POST /marketdata/v1.0/kavro/auth/sdk-token``: answers the next scripted token action, by default
200 with ``{"token":"fake-market-data-token"}``. Every HTTP request on this port (any method or
path) is recorded; other paths get 404, other methods 405. One request per connection.

Control channel (control_port)
------------------------------
Plain TCP on 127.0.0.1, JSON lines: each request is one line holding a JSON object with ``cmd``;
each answer is one line, ``{"ok":true,...}`` or ``{"ok":false,"error":"<text>"}``. Requests on one
control connection are answered in order; any number of control connections may be open.
``conn`` (optional wherever listed) names a connection id; when absent the newest open connection
is meant. ``timeout_ms`` defaults to 5000.

- ``info`` -> the start-up fields.
- ``reset``: forget scripts, frames, connections, handshakes, token requests and login
  certificates, restore the start-up configuration and end every open WebSocket connection (FIN,
  no close frame).
- ``configure`` {``answer_pings``: bool, ``nonce``: NONCE}: change the configuration for current
  and future connections; fields not given stay. NONCE is an object: ``mode`` "push" (default) or
  "omit"; ``delay_ms`` (0); ``nonce`` (null: fresh random per connection; a text: that text); ``to``
  (30; null leaves the member out); ``passport`` (any JSON value: sent as the TAPassport member
  instead of the object built from ``nonce`` and ``to``).
- ``reply`` {``oprn``, ``count``, ACTION...}: script the answer to requests whose ``_oprn`` is oprn
  ("*" matches any). With ``count`` N the action is queued for the next N such requests; without it
  it becomes the standing answer (replacing the previous standing one). Queued actions go first,
  those of the exact operation before "*" ones; then the standing action of the operation, then that
  of "*", then the default success reply. ACTION fields:
    ``body``: the reply body (any JSON value), written as given;
    ``status``: an object merged over the default TAStatus (a member set to null is removed); the
      body (``body`` or {}) then gets that TAStatus and, when it has none, TASystem {"oprn":...};
    ``header``: members merged over the default reply header;
    ``header_raw`` / ``body_raw``: text used verbatim in place of the header / body;
    ``raw``: the whole message text verbatim;
      (in these three texts every ``${requestID}`` becomes the request id);
    ``pad_bytes`` N: add the member "_pad" holding N "x" characters to an object body;
    ``binary``: send as a binary frame;
    ``delay_ms``: send after this delay (other requests are answered meanwhile);
    ``withhold``: send nothing;
    ``push_after``: a text, or a list of texts, each sent as a text frame right after the reply
      (``${requestID}`` replaced as above), for the order reports a gateway pushes once it has
      answered an order;
    ``then``: "clean", "reset" or "eof" (the modes of ``close``): end the connection that way
      after the reply (or at once when withheld);
    ``match``: an object; the action answers only requests whose parameter object holds each of
      its members with that value (the four product lists share one operation and differ by
      ``lino``). Standing actions with a match are tried before one without; a standing action
      replaces only the one with the same match.
- ``push`` {``conn``, ``text`` | ``data_b64``, ``binary``}: send one message: ``text`` as a text
  frame, or the bytes of ``data_b64`` as a text frame (unchecked, so invalid UTF-8 goes out as is),
  or as a binary frame with ``binary`` true.
- ``push_nonce`` {``conn``, NONCE fields}: send a TAPassport system message now.
- ``ping`` {``conn``, ``data_b64``}: send a ping.
- ``reading`` {``conn``, ``on``}: stop reading the connection's socket (``on`` false) or read it again
  (true, the default). A gateway that stops reading keeps the connection up (it still sends, pushes
  and answers pings already read); the client's writes stall once the socket buffers are full. Stopping
  also shrinks the socket's receive buffer to its least, so that a few megabytes fill them whatever the
  system's buffer limits.
- ``close`` {``conn``, ``mode``, ``code``, ``reason``}: "clean" (default) sends a close frame with
  ``code`` (1000; null sends a close frame without status) and ``reason`` and completes the closing
  handshake in the background; "reset" aborts the TCP connection with an RST; "eof" ends the
  connection (TLS close_notify, FIN) without a close frame.
- ``frames`` {``conn``, ``oprn``, ``since``} -> ``frames``: the recorded frames (optionally only
  of one connection, one operation, or with seq >= since).
- ``wait_frames`` {``count``, ``conn``, ``oprn``, ``since``, ``timeout_ms``} -> ``frames`` once at
  least count frames match the filter; on time-out ok false with the frames so far.
- ``connections`` -> ``connections``; ``wait_connections`` {``count``, ``timeout_ms``} once at least
  count connections have opened since the last reset.
- ``wait_closed`` {``conn``, ``timeout_ms``} -> ``connection`` once that connection has ended
  (``conn`` absent: the newest connection, open or not).
- ``wait_pings`` {``count``, ``kind``, ``conn``, ``timeout_ms``} -> ``connection`` once it has
  received at least count pings (``kind`` "pings", the default) or pongs ("pongs").
- ``handshakes`` -> ``handshakes``: every HTTP request on the WebSocket ports: {path, status, t}.
- ``token_reply`` {``count``, ``status`` (200), ``body`` | ``body_raw``, ``headers``, ``delay_ms``}:
  script the token endpoint like ``reply`` (queued with count, standing without).
- ``token_requests`` -> ``requests``; ``wait_token_requests`` {``count``, ``timeout_ms``}.
- ``login_cert`` {``ptid``, ``cert_file``}: the PEM certificate (a file path) of the user ``ptid``;
  the signed login step of that user is verified against it (see Login verification).
- ``holdings`` {``comp``, ``sett``, ``stocks``}: set the stock holdings of the account ``sett`` of
  branch ``comp`` (texts) to ``stocks``, {stock number: shares}.
- ``shutdown``: answer, then end the process.

Login verification
------------------
Every login request (``AthMFAAUTHN``, ``AthPWDAUTHN``, ``AthAPIAUTHN``) is checked to carry none of the
signature fields ``_sigs``, ``_sigf``, ``_sign``. The signed step of a certificate login
(``AthMFAAUTHN`` with ``auca`` 100) must carry ``auin`` equal to ``ptid``, ``ause`` equal to the
decimal serial of the certificate registered with ``login_cert`` for that ``ptid``, and in ``auth``
the base64 RSASSA-PKCS1-v1_5 SHA-1 signature of ``auin`` that the certificate's key verifies. A
failed check is recorded as the frame's ``verify_error``; the request is answered as scripted.

Signed requests (``SetXBFTXOrd``, ``BatXBFTXOrd``) that carry the signature fields must carry all
three: ``_sigs`` the decimal serial of a certificate registered with ``login_cert``, ``_sigf`` the
other keys of the parameter object in byte order joined with ",", and ``_sign`` the base64
RSASSA-PKCS1-v1_5 SHA-1 signature, by that certificate's key, of their values in that order joined
with "," (a text value as its text, any other value as compact JSON). A request without any of them
(after a login without certificate) is not checked here.

Reservation and transfer books
------------------------------
Requests ``VetXBFTXORD`` (applications) and ``LetXBFTXORD`` (queries) without a scripted action are
answered from per-account books (an account is its ``comp`` and ``sett``), kept until ``reset``.
The request form ``_form`` picks the book: "100" cash reservations, "110" stock reservations,
"120" stock transfers. Every answer carries its data under "XBFTXORDS":
- cash: an application (``txsh`` the amount as decimal text) gives the record {txse, txdt, txtm,
  comp (a number), sett, symb, txsh, txst 10}; the query gives the summary {comp, sett, symb "TWD",
  txsh (the sum of the applications), txks 0, txxs 0};
- stock reservation: an application gives {txse, symb, txsh}; the query lists {symb, mark "TAIEX",
  txsh} per stock, the shares of its applications summed, under "XBFTXORDS/XBFTXORDS";
- transfer: an application moves ``txsh`` shares of ``symb`` from the holdings of the account to
  those of the account ``op_a`` of branch ``op_b`` and gives {txse, txdt, txtm, symb, txsh, op_b,
  op_a, txst 10}; more shares than the account holds fail with the status {code 1, erro "E9001",
  cause "可匯撥股數不足"} and move nothing. The query with ``_oxtz`` "120" lists the holdings
  {symb, mark "TAIEX", txsh} (stocks with shares left); any other ``_oxtz`` lists the transfer
  records, only those of ``symb`` when given and dated (``txdt``, compared without "/") from
  ``date`` to ``rtdt`` when given.
An amount or quantity that is not a positive decimal text, or an unknown form, fails with the
status {code 1, erro "E9000", cause "參數錯誤"}.

Smart orders
------------
``AtxXBFTXORD`` (the smart-order commands on ``LTWVESQAL``) is verified like the signed orders.
Unscripted, it is answered as the smart-order service accepts an order: a success status and the
body ``{"RESPONSE":{<success key>:{"GUID":"fake-guid-<seq>"},"reply":{"advisory":"","replyCode":"0"}}}``,
the success key chosen by the parameter ``webapi`` ("Subscribe" ``SmartOrderResponse``,
"Subscribe2" ``SmartOrder2Response``, "SubscribeAPI" ``SmartOrderAPIResponse``, "SubscribeDT"
``SmartOrderDTResponse``, "SplitSmartOrder" ``SmartOrderResponse``; any other function gets ``reply``
alone); seq is the frame's.
The orders so accepted join the smart-order book (testing/smart_orders.py), which answers the
smart-order queries (``GetXBFTXOrd`` on ``LTWVESQAL``) and the cancellation ("CancelSubScribe") until
``reset``.

Records (``t`` is time.monotonic(), the CLOCK_MONOTONIC seconds a C++ steady_clock also reads):

- frame (one WebSocket message, fragments joined): {seq, conn, t, opcode ("text"|"binary"),
  data_b64 (the message bytes exactly as received), text (text frames), header, params (the first and second JSON value of a text frame,
  null when absent or invalid), oprn, request_id (texts from the header or null), verify_error
  (null, or the text of a failed verifier)};
- connection: {id, scheme, path, headers ([[name, value], ...]), t_open, t_close (null while open),
  open, close_rcvd and close_sent ({code, reason} of the close frames, null when none; code 1005
  for a close frame without status code), pings and pongs (receive times), nonces (the nonce texts
  pushed, null for a TAPassport without one)};
- token request: {t, method, path, headers, body_b64, body (text, invalid UTF-8 replaced), json
  (the parsed body or null)}.
"""

from __future__ import annotations

import argparse
import asyncio
import base64
import contextlib
import datetime as dt
import http
import json
import logging
import os
import re
import secrets
import signal
import socket
import ssl
import struct
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path
from typing import Any, Callable

from websockets.asyncio.server import ServerConnection, serve
from websockets.exceptions import ConnectionClosed
from websockets.frames import Opcode

import smart_orders

GATEWAY_PATH = "/LUMO/QRVDWS"
TOKEN_PATH = "/marketdata/v1.0/kavro/auth/sdk-token"
DEFAULT_TOKEN = "fake-market-data-token"
DEFAULT_NONCE = {"mode": "push", "delay_ms": 0, "nonce": None, "to": 30}
DEFAULT_TIMEOUT_MS = 5000

# Per-operation request verifiers: oprn -> fn(gateway, frame) returning None when the request is
# acceptable or a text saying what is wrong (stored in the frame as verify_error). They run before
# the request is answered. Register with @verifier("SetXBFTXOrd").
VERIFIERS: dict[str, Callable[["Gateway", dict], str | None]] = {}


def verifier(oprn: str):
    def register(fn):
        VERIFIERS[oprn] = fn
        return fn
    return register


LOGIN_OPERATIONS = ("AthMFAAUTHN", "AthPWDAUTHN", "AthAPIAUTHN")


def _verify_login(gw: "Gateway", frame: dict) -> str | None:
    params = frame.get("params")
    if not isinstance(params, dict):
        return "login request without a parameter object"
    carried = [k for k in ("_sigs", "_sigf", "_sign") if k in params]
    if carried:
        return f"login request carries signature fields {carried}"
    if frame.get("oprn") != "AthMFAAUTHN" or params.get("auca") != 100:
        return None
    from cryptography import x509  # noqa: PLC0415 (only the signed step needs it)
    from cryptography.exceptions import InvalidSignature  # noqa: PLC0415
    from cryptography.hazmat.primitives import hashes  # noqa: PLC0415
    from cryptography.hazmat.primitives.asymmetric import padding  # noqa: PLC0415

    ptid = params.get("ptid")
    pem = gw.login_certs.get(ptid)
    if pem is None:
        return f"no certificate registered for {ptid!r}"
    cert = x509.load_pem_x509_certificate(pem)
    if params.get("auin") != ptid:
        return f"auin {params.get('auin')!r} is not the personal ID"
    if params.get("ause") != str(cert.serial_number):
        return f"ause {params.get('ause')!r} is not the certificate serial {cert.serial_number}"
    try:
        signature = base64.b64decode(params.get("auth", ""), validate=True)
        cert.public_key().verify(signature, str(params["auin"]).encode("utf-8"), padding.PKCS1v15(), hashes.SHA1())
    except (InvalidSignature, ValueError, TypeError):
        return "auth is not a signature of auin by the registered certificate"
    return None


for _oprn in LOGIN_OPERATIONS:
    VERIFIERS[_oprn] = _verify_login


SIGNATURE_KEYS = ("_sigs", "_sigf", "_sign")


def signed_text(value: Any) -> str:
    """A parameter value as the signature covers it: a text as it stands, anything else as compact
    JSON."""
    if isinstance(value, str):
        return value
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


@verifier("SetXBFTXOrd")
@verifier("BatXBFTXOrd")
@verifier("AtxXBFTXORD")
def _verify_signed_request(gw: "Gateway", frame: dict) -> str | None:
    params = frame.get("params")
    if not isinstance(params, dict):
        return "request without a parameter object"
    carried = [k for k in SIGNATURE_KEYS if k in params]
    if not carried:
        return None
    if len(carried) != len(SIGNATURE_KEYS):
        return f"request carries only the signature fields {carried}"
    from cryptography import x509  # noqa: PLC0415
    from cryptography.exceptions import InvalidSignature  # noqa: PLC0415
    from cryptography.hazmat.primitives import hashes  # noqa: PLC0415
    from cryptography.hazmat.primitives.asymmetric import padding  # noqa: PLC0415

    certs = [x509.load_pem_x509_certificate(pem) for pem in gw.login_certs.values()]
    cert = next((c for c in certs if str(c.serial_number) == params["_sigs"]), None)
    if cert is None:
        return f"_sigs {params['_sigs']!r} is the serial of no registered certificate"
    keys = sorted((k for k in params if k not in SIGNATURE_KEYS), key=lambda k: k.encode("utf-8"))
    if params["_sigf"] != ",".join(keys):
        return f"_sigf {params['_sigf']!r} does not list the keys {','.join(keys)!r}"
    message = ",".join(signed_text(params[k]) for k in keys).encode("utf-8")
    try:
        signature = base64.b64decode(params["_sign"], validate=True)
        cert.public_key().verify(signature, message, padding.PKCS1v15(), hashes.SHA1())
    except (InvalidSignature, ValueError, TypeError):
        return "_sign is not a signature of the values by the certificate of _sigs"
    return None


# Answers of operations that have one of their own when unscripted: fn(frame) -> ACTION. Register with
# @default_answer("AtxXBFTXORD").
DEFAULT_ANSWERS: dict[str, Callable[[dict], dict]] = {}


def default_answer(oprn: str):
    def register(fn):
        DEFAULT_ANSWERS[oprn] = fn
        return fn

    return register


SMART_ORDER_RESULT_KEYS = {"Subscribe": "SmartOrderResponse", "Subscribe2": "SmartOrder2Response",
                           "SubscribeAPI": "SmartOrderAPIResponse", "SubscribeDT": "SmartOrderDTResponse",
                           "SplitSmartOrder": "SmartOrderResponse"}


@default_answer("AtxXBFTXORD")
def _smart_order_answer(frame: dict) -> dict:
    params = frame.get("params") if isinstance(frame.get("params"), dict) else {}
    response: dict = {"reply": {"advisory": "", "replyCode": "0"}}
    key = SMART_ORDER_RESULT_KEYS.get(params.get("webapi"))
    if key:
        response[key] = {"GUID": f"fake-guid-{frame['seq']}"}
    return {"status": {}, "body": {"RESPONSE": response}}


class ControlError(Exception):
    """A control request that cannot be done; extra fields go into the answer beside the error."""

    def __init__(self, message: str, extra: dict | None = None) -> None:
        super().__init__(message)
        self.extra = extra or {}


def compact(value: Any) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _now_parts() -> tuple[str, str, str]:
    now = dt.datetime.now()
    return now.strftime("%Y%m%d"), now.strftime("%H%M%S") + f"{now.microsecond // 1000:03d}", \
        now.strftime("%Y-%m-%d %H:%M:%S.") + f"{now.microsecond // 1000:03d}"


def default_status() -> dict:
    date, tm, _ = _now_parts()
    return {"date": date, "time": tm, "code": 0, "count": 0}


def reply_header(oprn: str, request_id: str) -> dict:
    return {"_oprn": oprn, "_requestID": request_id, "Z": 0, "_code": 0, "_mesg": "", "_time": _now_parts()[2]}


def passport_message(cfg: dict) -> tuple[str, str | None]:
    """The TAPassport system message text and the nonce it carries."""
    if "passport" in cfg:
        passport = cfg["passport"]
    else:
        nonce = cfg.get("nonce")
        passport = {"nonce": secrets.token_hex(16) if nonce is None else nonce}
        to = cfg.get("to", DEFAULT_NONCE["to"])
        if to is not None:
            passport["to"] = to
    header = {"_c": "SYS", "_t": "SYS.TAPassport", "Z": 0, "_code": 0, "_mesg": "", "_time": _now_parts()[2]}
    nonce = passport.get("nonce") if isinstance(passport, dict) else None
    return compact(header) + compact({"TAPassport": passport}), nonce if isinstance(nonce, str) else None


def split_message(text: str) -> tuple[Any, Any]:
    """The first two JSON values of a message text (None where absent or invalid)."""
    decoder = json.JSONDecoder()
    values: list[Any] = []
    pos = 0
    while len(values) < 2:
        while pos < len(text) and text[pos] in " \t\r\n":
            pos += 1
        if pos >= len(text):
            break
        try:
            value, pos = decoder.raw_decode(text, pos)
        except ValueError:
            break
        values.append(value)
    values += [None] * (2 - len(values))
    return values[0], values[1]


def build_reply(oprn: str, request_id: str, action: dict) -> str:
    def sub(text: str) -> str:
        return text.replace("${requestID}", request_id)

    if "raw" in action:
        return sub(action["raw"])
    if "header_raw" in action:
        header_text = sub(action["header_raw"])
    else:
        header = reply_header(oprn, request_id)
        header.update(action.get("header") or {})
        header_text = compact(header)
    if "body_raw" in action:
        return header_text + sub(action["body_raw"])
    if "status" in action:
        body = dict(action.get("body") or {})
        body.setdefault("TASystem", {"oprn": oprn})
        status = default_status()
        for key, value in (action["status"] or {}).items():
            if value is None:
                status.pop(key, None)
            else:
                status[key] = value
        body["TAStatus"] = status
    elif "body" in action:
        body = action["body"]
    else:
        body = {"TASystem": {"oprn": oprn}, "TAStatus": default_status()}
    if action.get("pad_bytes") and isinstance(body, dict):
        body = dict(body, _pad="x" * int(action["pad_bytes"]))
    return header_text + compact(body)


class Script:
    """Queued and standing actions per key ("*" matches every key). An action with ``match`` (an
    object) answers only requests whose parameter object holds each of its members with that value;
    of the standing actions of a key, those with a ``match`` are tried first, and a new standing
    action replaces the one with the same ``match``."""

    def __init__(self) -> None:
        self.queued: dict[str, list[dict]] = {}
        self.standing: dict[str, list[dict]] = {}

    def add(self, key: str, action: dict, count: int | None) -> None:
        if count is None:
            kept = [a for a in self.standing.get(key, []) if a.get("match") != action.get("match")]
            self.standing[key] = sorted(kept + [action], key=lambda a: not a.get("match"))
        else:
            self.queued.setdefault(key, []).extend(dict(action) for _ in range(int(count)))

    @staticmethod
    def _fits(action: dict, params: Any) -> bool:
        match = action.get("match")
        if not match:
            return True
        return isinstance(params, dict) and all(k in params and params[k] == v for k, v in match.items())

    def take(self, key: str, params: Any = None) -> dict | None:
        for k in (key, "*"):
            for i, action in enumerate(self.queued.get(k, [])):
                if self._fits(action, params):
                    return self.queued[k].pop(i)
        for k in (key, "*"):
            for action in self.standing.get(k, []):
                if self._fits(action, params):
                    return action
        return None


XBF_OPERATIONS = ("VetXBFTXORD", "LetXBFTXORD")


def _xbf_failure(erro: str, cause: str) -> dict:
    return {"status": {"code": 1, "erro": erro, "cause": cause}}


def _xbf_success(data: Any) -> dict:
    return {"status": {}, "body": {"XBFTXORDS": data}}


class XbfBooks:
    """The reservation and transfer books (see the module doc)."""

    def __init__(self) -> None:
        self.holdings: dict[tuple[str, str], dict[str, int]] = {}
        self.cash: dict[tuple[str, str], list[dict]] = {}
        self.reserved: dict[tuple[str, str], list[dict]] = {}
        self.transfers: dict[tuple[str, str], list[dict]] = {}
        self.next_seq = 1

    def _seq(self, prefix: str) -> str:
        seq = f"{prefix}{self.next_seq:05d}"
        self.next_seq += 1
        return seq

    @staticmethod
    def _shares(text: Any) -> int | None:
        if not isinstance(text, str) or not text.isdigit() or int(text) <= 0:
            return None
        return int(text)

    def answer(self, oprn: str, params: Any) -> dict:
        if not isinstance(params, dict):
            return _xbf_failure("E9000", "參數錯誤")
        account = (str(params.get("comp")), str(params.get("sett")))
        form = params.get("_form")
        if oprn == "VetXBFTXORD":
            shares = self._shares(params.get("txsh"))
            if shares is None:
                return _xbf_failure("E9000", "參數錯誤")
            date, tm, _ = _now_parts()
            if form == "100":
                record = {"txse": self._seq("C"), "txdt": date, "txtm": tm[:6], "comp": int(account[0]),
                          "sett": account[1], "symb": params.get("symb"), "txsh": shares, "txst": 10}
                self.cash.setdefault(account, []).append(record)
                return _xbf_success(record)
            if form == "110":
                record = {"txse": self._seq("R"), "symb": params.get("symb"), "txsh": shares}
                self.reserved.setdefault(account, []).append(record)
                return _xbf_success(record)
            if form == "120":
                symb = params.get("symb")
                held = self.holdings.setdefault(account, {})
                if held.get(symb, 0) < shares:
                    return _xbf_failure("E9001", "可匯撥股數不足")
                held[symb] -= shares
                target = self.holdings.setdefault((str(params.get("op_b")), str(params.get("op_a"))), {})
                target[symb] = target.get(symb, 0) + shares
                record = {"txse": self._seq("T"), "txdt": date, "txtm": tm[:6], "symb": symb, "txsh": shares,
                          "op_b": params.get("op_b"), "op_a": params.get("op_a"), "txst": 10}
                self.transfers.setdefault(account, []).append(record)
                return _xbf_success(record)
        else:
            if form == "100":
                total = sum(r["txsh"] for r in self.cash.get(account, []))
                return _xbf_success({"comp": int(account[0]), "sett": account[1], "symb": "TWD", "txsh": total,
                                     "txks": 0, "txxs": 0})
            if form == "110":
                per_stock: dict[str, int] = {}
                for r in self.reserved.get(account, []):
                    per_stock[r["symb"]] = per_stock.get(r["symb"], 0) + r["txsh"]
                return _xbf_success({"XBFTXORDS": [{"symb": symb, "mark": "TAIEX", "txsh": shares}
                                                   for symb, shares in per_stock.items()]})
            if form == "120" and params.get("_oxtz") == "120":
                return _xbf_success({"XBFTXORDS": [{"symb": symb, "mark": "TAIEX", "txsh": shares}
                                                   for symb, shares in self.holdings.get(account, {}).items()
                                                   if shares > 0]})
            if form == "120":
                def wanted(r: dict) -> bool:
                    day = r["txdt"]
                    start, end = (str(params.get(k, "")).replace("/", "") for k in ("date", "rtdt"))
                    return (params.get("symb") in (None, r["symb"]) and (not start or day >= start)
                            and (not end or day <= end))
                return _xbf_success({"XBFTXORDS": [r for r in self.transfers.get(account, []) if wanted(r)]})
        return _xbf_failure("E9000", "參數錯誤")


class Conn:
    def __init__(self, cid: int, ws: ServerConnection, scheme: str) -> None:
        self.id = cid
        self.ws = ws
        self.scheme = scheme
        self.path = ws.request.path
        self.headers = [[k, v] for k, v in ws.request.headers.raw_items()]
        self.t_open = time.monotonic()
        self.t_close: float | None = None
        self.pings: list[float] = []
        self.pongs: list[float] = []
        self.nonces: list[str | None] = []
        self.tasks: set[asyncio.Task] = set()

    @property
    def open(self) -> bool:
        return self.t_close is None

    def record(self) -> dict:
        def close_of(c):
            return None if c is None else {"code": int(c.code), "reason": c.reason}
        proto = self.ws.protocol
        return {"id": self.id, "scheme": self.scheme, "path": self.path, "headers": self.headers,
                "t_open": self.t_open, "t_close": self.t_close, "open": self.open,
                "close_rcvd": close_of(proto.close_rcvd), "close_sent": close_of(proto.close_sent),
                "pings": list(self.pings), "pongs": list(self.pongs), "nonces": list(self.nonces)}


def _abort(transport: asyncio.BaseTransport, rst: bool) -> None:
    """Ends a connection without a WebSocket close frame: with an RST when rst, else with a FIN."""
    if rst:
        sock = transport.get_extra_info("socket")
        if sock is not None:
            with contextlib.suppress(OSError):
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        transport.abort()
    else:
        transport.close()


class Gateway:
    def __init__(self, args: argparse.Namespace, tls: ssl.SSLContext | None, ca_file: str | None) -> None:
        self.args = args
        self.tls = tls
        self.ca_file = ca_file
        self.info: dict = {}
        self.next_conn_id = 1
        self.stopping = asyncio.Event()
        self._changed = asyncio.Event()
        self.reset_state()

    def reset_state(self) -> None:
        self.answer_pings = True
        self.nonce_cfg = dict(DEFAULT_NONCE)
        self.script = Script()
        self.token_script = Script()
        self.frames: list[dict] = []
        self.conns: list[Conn] = []
        self.handshakes: list[dict] = []
        self.token_requests: list[dict] = []
        self.login_certs: dict[str, bytes] = {}
        self.xbf_books = XbfBooks()
        self.smart_orders = smart_orders.SmartOrderBook()

    # --- change notification: waiters re-check their predicate after every change ---

    def changed(self) -> None:
        self._changed.set()
        self._changed = asyncio.Event()

    async def wait_until(self, predicate: Callable[[], Any], timeout_ms: float | None) -> bool:
        timeout = (DEFAULT_TIMEOUT_MS if timeout_ms is None else timeout_ms) / 1000.0
        deadline = time.monotonic() + timeout
        while not predicate():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            with contextlib.suppress(asyncio.TimeoutError):
                await asyncio.wait_for(self._changed.wait(), remaining)
        return True

    # --- WebSocket side ---

    def process_request(self, scheme: str):
        def handle(connection: ServerConnection, request):
            path = request.path.split("?", 1)[0]
            response = None
            if path == GATEWAY_PATH:
                status = 101
            elif (m := re.fullmatch(r"/redirect/(\d+)", path)) and int(m[1]) >= 1:
                n = int(m[1])
                target = GATEWAY_PATH if n == 1 else f"/redirect/{n - 1}"
                host = request.headers.get("Host", "127.0.0.1")
                response = connection.respond(http.HTTPStatus.FOUND, "")
                response.headers["Location"] = f"{scheme}://{host}{target}"
                status = 302
            elif path == "/redirect-no-location":
                response = connection.respond(http.HTTPStatus.FOUND, "")
                status = 302
            elif path == "/redirect-to":
                query = urllib.parse.parse_qs(request.path.partition("?")[2])
                response = connection.respond(http.HTTPStatus.FOUND, "")
                response.headers["Location"] = query.get("location", [""])[0]
                status = 302
            else:
                response = connection.respond(http.HTTPStatus.NOT_FOUND, "Not Found\n")
                status = 404
            self.handshakes.append({"path": request.path, "status": status, "t": time.monotonic()})
            self.changed()
            return response
        return handle

    def handler(self, scheme: str):
        async def handle(ws: ServerConnection) -> None:
            conn = Conn(self.next_conn_id, ws, scheme)
            self.next_conn_id += 1
            self.conns.append(conn)
            self._hook_control_frames(conn)
            self.changed()
            cfg = dict(self.nonce_cfg)
            if cfg.get("mode", "push") == "push":
                self._spawn(conn, self._push_nonce_later(conn, cfg))
            try:
                async for message in ws:
                    await self._on_message(conn, message)
            except ConnectionClosed:
                pass
            finally:
                conn.t_close = time.monotonic()
                for task in list(conn.tasks):
                    task.cancel()
                self.changed()
        return handle

    def _hook_control_frames(self, conn: Conn) -> None:
        # The protocol object answers pings by itself; wrapping it per connection lets the tests
        # see every ping and pong and switch the answers off.
        proto = conn.ws.protocol
        recv_frame, send_frame = proto.recv_frame, proto.send_frame

        def on_recv(frame):
            if frame.opcode is Opcode.PING:
                conn.pings.append(time.monotonic())
                self.changed()
            elif frame.opcode is Opcode.PONG:
                conn.pongs.append(time.monotonic())
                self.changed()
            recv_frame(frame)

        def on_send(frame):
            if frame.opcode is Opcode.PONG and not self.answer_pings:
                return
            send_frame(frame)

        proto.recv_frame = on_recv
        proto.send_frame = on_send

    def _spawn(self, conn: Conn, coro) -> None:
        task = asyncio.get_running_loop().create_task(coro)
        conn.tasks.add(task)
        task.add_done_callback(conn.tasks.discard)

    async def _push_nonce_later(self, conn: Conn, cfg: dict) -> None:
        if cfg.get("delay_ms"):
            await asyncio.sleep(cfg["delay_ms"] / 1000.0)
        await self._send_nonce(conn, cfg)

    async def _send_nonce(self, conn: Conn, cfg: dict) -> None:
        text, nonce = passport_message(cfg)
        conn.nonces.append(nonce)
        self.changed()
        with contextlib.suppress(ConnectionClosed):
            await conn.ws.send(text)

    async def _on_message(self, conn: Conn, message: str | bytes) -> None:
        is_text = isinstance(message, str)
        data = message.encode("utf-8") if is_text else bytes(message)
        header, params = split_message(message) if is_text else (None, None)
        oprn = header.get("_oprn") if isinstance(header, dict) and isinstance(header.get("_oprn"), str) else None
        request_id = header.get("_requestID") if isinstance(header, dict) else None
        frame = {"seq": len(self.frames), "conn": conn.id, "t": time.monotonic(),
                 "opcode": "text" if is_text else "binary", "data_b64": base64.b64encode(data).decode(),
                 "text": message if is_text else None, "header": header, "params": params, "oprn": oprn,
                 "request_id": request_id if isinstance(request_id, str) else None, "verify_error": None}
        check = VERIFIERS.get(oprn) if oprn else None
        if check is not None:
            try:
                frame["verify_error"] = check(self, frame)
            except Exception as e:  # a broken verifier must not take the connection down
                frame["verify_error"] = f"verifier failed: {e!r}"
        self.frames.append(frame)
        self.changed()
        if oprn is None:
            return
        action = self.script.take(oprn, params)
        if action is None and oprn in XBF_OPERATIONS:
            action = self.xbf_books.answer(oprn, params)
        if action is None and smart_orders.is_smart_order(frame):
            action = self.smart_orders.answer(frame, DEFAULT_ANSWERS.get(oprn))
        if action is None:
            default = DEFAULT_ANSWERS.get(oprn)
            action = default(frame) if default else {}
        rid = request_id if isinstance(request_id, str) else str(request_id)
        if action.get("delay_ms"):
            self._spawn(conn, self._answer_later(conn, oprn, rid, action))
        else:
            await self._answer(conn, oprn, rid, action)

    async def _answer_later(self, conn: Conn, oprn: str, rid: str, action: dict) -> None:
        await asyncio.sleep(action["delay_ms"] / 1000.0)
        await self._answer(conn, oprn, rid, action)

    async def _answer(self, conn: Conn, oprn: str, rid: str, action: dict) -> None:
        if not action.get("withhold"):
            text = build_reply(oprn, rid, action)
            with contextlib.suppress(ConnectionClosed):
                if action.get("binary"):
                    await conn.ws.send(text.encode("utf-8"))
                else:
                    await conn.ws.send(text)
        pushes = action.get("push_after") or []
        for text in [pushes] if isinstance(pushes, str) else pushes:
            with contextlib.suppress(ConnectionClosed):
                await conn.ws.send(text.replace("${requestID}", rid))
        if action.get("then"):
            await self._close(conn, action["then"], 1000, "")

    async def _close(self, conn: Conn, mode: str, code: int | None, reason: str) -> None:
        if mode == "clean":
            # A code of None sends a close frame without status; the closing handshake completes
            # in the background.
            self._spawn(conn, conn.ws.close(code, reason))
        elif mode in ("reset", "eof"):
            _abort(conn.ws.transport, rst=mode == "reset")
        else:
            raise ControlError(f"unknown close mode {mode!r}")

    # --- HTTPS token endpoint ---

    async def handle_http(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = [[k.strip(), v.strip()] for k, v in (ln.split(":", 1) for ln in lines[1:] if ln)]
            hmap = {k.lower(): v for k, v in headers}
            if "chunked" in hmap.get("transfer-encoding", "").lower():
                body = b""
                while True:
                    size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
                    chunk = await reader.readexactly(size + 2)
                    if size == 0:
                        break
                    body += chunk[:-2]
            else:
                body = await reader.readexactly(int(hmap.get("content-length", "0")))
            try:
                parsed = json.loads(body)
            except ValueError:
                parsed = None
            path = target.split("?", 1)[0]
            self.token_requests.append({"t": time.monotonic(), "method": method, "path": target,
                                        "headers": headers, "body_b64": base64.b64encode(body).decode(),
                                        "body": body.decode("utf-8", "replace"), "json": parsed})
            self.changed()
            extra: dict = {}
            if path != TOKEN_PATH:
                status, payload = 404, compact({"error": "not found"})
            elif method != "POST":
                status, payload = 405, compact({"error": "method not allowed"})
            else:
                action = self.token_script.take("token") or {}
                if action.get("delay_ms"):
                    await asyncio.sleep(action["delay_ms"] / 1000.0)
                status = int(action.get("status", 200))
                payload = action["body_raw"] if "body_raw" in action else compact(
                    action.get("body", {"token": DEFAULT_TOKEN}))
                extra = action.get("headers") or {}
            data = payload.encode("utf-8")
            try:
                phrase = http.HTTPStatus(status).phrase
            except ValueError:
                phrase = "Status"
            out = [f"HTTP/1.1 {status} {phrase}", "Content-Type: application/json",
                   f"Content-Length: {len(data)}", "Connection: close"]
            out += [f"{k}: {v}" for k, v in extra.items()]
            writer.write(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + data)
            await writer.drain()
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError, ConnectionError,
                ssl.SSLError, ValueError):
            pass
        finally:
            writer.close()
            with contextlib.suppress(Exception):
                await asyncio.wait_for(writer.wait_closed(), 2)

    # --- control channel ---

    async def handle_control(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                cmd = None
                try:
                    request = json.loads(line)
                    if not isinstance(request, dict):
                        raise ControlError("a request is a JSON object")
                    cmd = request.get("cmd")
                    command = getattr(self, "cmd_" + str(cmd), None)
                    if command is None:
                        raise ControlError(f"unknown command {cmd!r}")
                    answer = {"ok": True, **(await command(request))}
                except ControlError as e:
                    answer = {"ok": False, "error": str(e), **e.extra}
                except Exception as e:
                    answer = {"ok": False, "error": f"{type(e).__name__}: {e}"}
                writer.write(compact(answer).encode("utf-8") + b"\n")
                await writer.drain()
                if cmd == "shutdown":
                    self.stopping.set()
        except (ConnectionError, ValueError):
            pass
        finally:
            writer.close()

    def conn_of(self, request: dict, open_only: bool = True) -> Conn:
        cid = request.get("conn")
        if cid is not None:
            for conn in self.conns:
                if conn.id == cid:
                    return conn
            raise ControlError(f"no connection {cid}")
        candidates = [c for c in self.conns if c.open or not open_only]
        if not candidates:
            raise ControlError("no open connection" if open_only else "no connection")
        return candidates[-1]

    async def cmd_info(self, request: dict) -> dict:
        return dict(self.info)

    async def cmd_reset(self, request: dict) -> dict:
        for conn in self.conns:
            if conn.open:
                _abort(conn.ws.transport, rst=False)
            for task in list(conn.tasks):
                task.cancel()
        self.reset_state()
        self.changed()
        return {}

    async def cmd_configure(self, request: dict) -> dict:
        if "answer_pings" in request:
            self.answer_pings = bool(request["answer_pings"])
        if "nonce" in request:
            self.nonce_cfg = dict(DEFAULT_NONCE, **(request["nonce"] or {}))
        return {}

    async def cmd_reply(self, request: dict) -> dict:
        oprn = request.get("oprn")
        if not isinstance(oprn, str):
            raise ControlError("reply needs oprn")
        action = {k: v for k, v in request.items() if k not in ("cmd", "oprn", "count")}
        self.script.add(oprn, action, request.get("count"))
        return {}

    async def cmd_holdings(self, request: dict) -> dict:
        stocks = request.get("stocks")
        if not isinstance(stocks, dict) or not all(isinstance(v, int) for v in stocks.values()):
            raise ControlError("holdings needs stocks {stock number: shares}")
        self.xbf_books.holdings[(str(request.get("comp")), str(request.get("sett")))] = dict(stocks)
        return {}

    async def cmd_push(self, request: dict) -> dict:
        conn = self.conn_of(request)
        if "text" in request:
            data, text = request["text"], not request.get("binary")
        elif "data_b64" in request:
            data, text = base64.b64decode(request["data_b64"]), not request.get("binary")
        else:
            raise ControlError("push needs text or data_b64")
        if isinstance(data, str):
            await conn.ws.send(data if text else data.encode("utf-8"))
        else:
            await conn.ws.send(data, text=text)
        return {"conn": conn.id}

    async def cmd_push_nonce(self, request: dict) -> dict:
        conn = self.conn_of(request)
        cfg = dict(DEFAULT_NONCE, **{k: v for k, v in request.items() if k not in ("cmd", "conn")})
        await self._send_nonce(conn, cfg)
        return {"conn": conn.id, "nonce": conn.nonces[-1]}

    async def cmd_ping(self, request: dict) -> dict:
        conn = self.conn_of(request)
        await conn.ws.ping(base64.b64decode(request.get("data_b64", "")))
        return {"conn": conn.id}

    async def cmd_reading(self, request: dict) -> dict:
        conn = self.conn_of(request)
        if request.get("on", True):
            conn.ws.transport.resume_reading()
        else:
            sock = conn.ws.transport.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            conn.ws.transport.pause_reading()
        return {"conn": conn.id}

    async def cmd_close(self, request: dict) -> dict:
        conn = self.conn_of(request)
        await self._close(conn, request.get("mode", "clean"), request.get("code", 1000), request.get("reason", ""))
        return {"conn": conn.id}

    def _frame_filter(self, request: dict) -> Callable[[dict], bool]:
        cid, oprn, since = request.get("conn"), request.get("oprn"), request.get("since", 0)
        return lambda f: (cid is None or f["conn"] == cid) and (oprn is None or f["oprn"] == oprn) \
            and f["seq"] >= since

    async def cmd_frames(self, request: dict) -> dict:
        keep = self._frame_filter(request)
        return {"frames": [f for f in self.frames if keep(f)]}

    async def cmd_wait_frames(self, request: dict) -> dict:
        keep = self._frame_filter(request)
        count = int(request.get("count", 1))
        ok = await self.wait_until(lambda: sum(1 for f in self.frames if keep(f)) >= count,
                                   request.get("timeout_ms"))
        frames = [f for f in self.frames if keep(f)]
        if not ok:
            raise ControlError(f"timed out waiting for {count} frames (have {len(frames)})", {"frames": frames})
        return {"frames": frames}

    async def cmd_connections(self, request: dict) -> dict:
        return {"connections": [c.record() for c in self.conns]}

    async def cmd_wait_connections(self, request: dict) -> dict:
        count = int(request.get("count", 1))
        if not await self.wait_until(lambda: len(self.conns) >= count, request.get("timeout_ms")):
            raise ControlError(f"timed out waiting for {count} connections (have {len(self.conns)})",
                               {"connections": [c.record() for c in self.conns]})
        return {"connections": [c.record() for c in self.conns]}

    async def cmd_wait_closed(self, request: dict) -> dict:
        conn = self.conn_of(request, open_only=False)
        if not await self.wait_until(lambda: not conn.open, request.get("timeout_ms")):
            raise ControlError(f"timed out waiting for connection {conn.id} to close",
                               {"connection": conn.record()})
        return {"connection": conn.record()}

    async def cmd_wait_pings(self, request: dict) -> dict:
        conn = self.conn_of(request, open_only=False)
        count = int(request.get("count", 1))
        kind = request.get("kind", "pings")
        if kind not in ("pings", "pongs"):
            raise ControlError(f"unknown kind {kind!r}")
        seen = conn.pings if kind == "pings" else conn.pongs
        if not await self.wait_until(lambda: len(seen) >= count, request.get("timeout_ms")):
            raise ControlError(f"timed out waiting for {count} {kind} (have {len(seen)})",
                               {"connection": conn.record()})
        return {"connection": conn.record()}

    async def cmd_handshakes(self, request: dict) -> dict:
        return {"handshakes": list(self.handshakes)}

    async def cmd_token_reply(self, request: dict) -> dict:
        action = {k: v for k, v in request.items() if k not in ("cmd", "count")}
        self.token_script.add("token", action, request.get("count"))
        return {}

    async def cmd_token_requests(self, request: dict) -> dict:
        return {"requests": list(self.token_requests)}

    async def cmd_wait_token_requests(self, request: dict) -> dict:
        count = int(request.get("count", 1))
        if not await self.wait_until(lambda: len(self.token_requests) >= count, request.get("timeout_ms")):
            raise ControlError(f"timed out waiting for {count} token requests (have {len(self.token_requests)})",
                               {"requests": list(self.token_requests)})
        return {"requests": list(self.token_requests)}

    async def cmd_login_cert(self, request: dict) -> dict:
        ptid, path = request.get("ptid"), request.get("cert_file")
        if not isinstance(ptid, str) or not isinstance(path, str):
            raise ControlError("login_cert needs ptid and cert_file")
        try:
            self.login_certs[ptid] = Path(path).read_bytes()
        except OSError as e:
            raise ControlError(f"cannot read {path}: {e}") from e
        return {}

    async def cmd_shutdown(self, request: dict) -> dict:
        return {}


def server_tls(cert_dir: Path) -> tuple[ssl.SSLContext, str]:
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import certs  # noqa: PLC0415 (only the TLS set-up needs it)

    pki = certs.make_server_pki(cert_dir)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(pki.server_cert, pki.server_key)
    return ctx, str(pki.ca_cert)


async def run(args: argparse.Namespace) -> None:
    tls = ca_file = None
    tmp = None
    if not args.no_tls:
        cert_dir = args.cert_dir
        if cert_dir is None:
            tmp = tempfile.TemporaryDirectory(prefix="fake-gateway-")
            cert_dir = tmp.name
        tls, ca_file = server_tls(Path(cert_dir))

    gw = Gateway(args, tls, ca_file)
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, gw.stopping.set)
    if args.exit_on_stdin_eof:
        def on_stdin() -> None:
            try:
                data = os.read(0, 4096)
            except OSError:
                data = b""
            if not data:
                loop.remove_reader(0)
                gw.stopping.set()
        loop.add_reader(0, on_stdin)

    common = dict(ping_interval=None, max_size=None, max_queue=None, compression=None, close_timeout=2,
                  server_header=None)
    servers = []
    async with contextlib.AsyncExitStack() as stack:
        ws_server = await stack.enter_async_context(
            serve(gw.handler("ws"), "127.0.0.1", 0, process_request=gw.process_request("ws"), **common))
        servers.append(ws_server)
        wss_port = https_port = None
        if tls is not None:
            wss_server = await stack.enter_async_context(
                serve(gw.handler("wss"), "127.0.0.1", 0, ssl=tls, process_request=gw.process_request("wss"),
                      **common))
            servers.append(wss_server)
            wss_port = wss_server.sockets[0].getsockname()[1]
            https = await asyncio.start_server(gw.handle_http, "127.0.0.1", 0, ssl=tls)
            stack.push_async_callback(https.wait_closed)
            stack.callback(https.close)
            https_port = https.sockets[0].getsockname()[1]
        control = await asyncio.start_server(gw.handle_control, "127.0.0.1", 0, limit=1 << 30)
        stack.callback(control.close)
        gw.info = {"pid": os.getpid(), "ws_port": ws_server.sockets[0].getsockname()[1], "wss_port": wss_port,
                   "https_port": https_port, "control_port": control.sockets[0].getsockname()[1],
                   "ca_file": ca_file}
        sys.stdout.write(compact(gw.info) + "\n")
        sys.stdout.flush()
        await gw.stopping.wait()
        # Leaving must not hang on a client that never finishes a closing handshake.
        loop.call_later(3, os._exit, 0)
        for conn in gw.conns:
            if conn.open:
                _abort(conn.ws.transport, rst=False)
        for s in servers:
            s.close(close_connections=False)
    if tmp is not None:
        tmp.cleanup()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Fake trading gateway for the tests (see the module doc).")
    parser.add_argument("--cert-dir", help="directory with ca.crt, server.crt, server.key (made when missing)")
    parser.add_argument("--no-tls", action="store_true", help="serve plain ws:// only")
    parser.add_argument("--exit-on-stdin-eof", action="store_true", help="end when standard input closes")
    parser.add_argument("--verbose", action="store_true", help="log the WebSocket library's events on stderr")
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.CRITICAL, stream=sys.stderr)
    asyncio.run(run(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
