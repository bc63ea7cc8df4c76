"""The fake gateway seen from plain clients: TLS trust through SSL_CERT_FILE only, the nonce push,
scripted replies, pushes, closes, pings, the token endpoint and the control channel's records."""

import contextlib
import http.client
import json
import ssl
import time
import urllib.error
import urllib.request

import pytest
import websocket
from websocket import ABNF

from gateway_client import GatewayError

QUIET_S = 0.3  # how long "nothing arrives" is watched for


@contextlib.contextmanager
def tls_connect(gateway, path="/LUMO/QRVDWS", **sslopt):
    ws = websocket.create_connection(gateway.wss_url(path), timeout=5, skip_utf8_validation=True,
                                     sslopt={"context": ssl.create_default_context(), **sslopt})
    try:
        yield ws
    finally:
        ws.close(timeout=1)


@contextlib.contextmanager
def plain_connect(gateway, path="/LUMO/QRVDWS"):
    ws = websocket.create_connection(gateway.ws_url(path), timeout=5)
    try:
        yield ws
    finally:
        ws.close(timeout=1)


def recv(ws, timeout=5.0):
    """The next message as (opcode, bytes)."""
    ws.settimeout(timeout)
    return ws.recv_data()


def recv_text(ws, timeout=5.0) -> str:
    opcode, data = recv(ws, timeout)
    assert opcode == ABNF.OPCODE_TEXT
    return data.decode()


def assert_quiet(ws):
    with pytest.raises(websocket.WebSocketTimeoutException):
        recv(ws, QUIET_S)


def split(text):
    """Header and body of a gateway message."""
    decoder = json.JSONDecoder()
    header, end = decoder.raw_decode(text)
    body, _ = decoder.raw_decode(text, end)
    return header, body


def skip_nonce(ws):
    header, body = split(recv_text(ws))
    assert "TAPassport" in body
    return header, body


def request(ws, oprn, rid, params=None):
    ws.send(json.dumps({"_oprn": oprn, "_requestID": rid}, separators=(",", ":"))
            + json.dumps(params or {}, separators=(",", ":")))


def test_tls_client_gets_nonce_reply_and_its_frame_back(gateway):
    gateway.reply("AthMFAAUTHN", body={"XPSAUTHN": {"auth": "abc"}}, status={})
    with tls_connect(gateway) as ws:
        header, body = split(recv_text(ws))
        assert set(header) == {"_c", "_t", "Z", "_code", "_mesg", "_time"}  # a system header, no "U"
        nonce = body["TAPassport"]["nonce"]
        assert len(nonce) == 32 and body["TAPassport"]["to"] == 30
        assert gateway.connections()[0]["nonces"] == [nonce]

        sent = '{"_oprn":"AthMFAAUTHN","_requestID":"0"}{"auin":"p\\u00e9","b":[1,2],"a":null}'
        ws.send(sent)
        header, body = split(recv_text(ws))
        assert header["_requestID"] == "0" and header["_oprn"] == "AthMFAAUTHN"
        assert isinstance(header["Z"], int) and isinstance(header["_code"], int)
        assert body["XPSAUTHN"] == {"auth": "abc"}
        assert body["TASystem"] == {"oprn": "AthMFAAUTHN"}
        assert body["TAStatus"]["code"] == 0 and body["TAStatus"]["count"] == 0

    (frame,) = gateway.wait_frames(1)
    assert frame["data"] == sent.encode()
    assert frame["header"] == {"_oprn": "AthMFAAUTHN", "_requestID": "0"}
    assert list(frame["params"]) == ["auin", "b", "a"]  # key order as sent
    assert (frame["oprn"], frame["request_id"], frame["opcode"]) == ("AthMFAAUTHN", "0", "text")
    assert gateway.wait_closed()["close_rcvd"]["code"] == 1000


@pytest.mark.parametrize("case", ["no test CA", "wrong host name"])
def test_tls_client_without_trust_is_refused(gateway, monkeypatch, case):
    sslopt = {}
    if case == "no test CA":
        monkeypatch.delenv("SSL_CERT_FILE")
    else:
        sslopt = {"server_hostname": "gateway.example.com"}
    with pytest.raises(ssl.SSLCertVerificationError):
        with tls_connect(gateway, **sslopt):
            pass
    assert gateway.connections() == []


def http_get(gateway, path):
    conn = http.client.HTTPSConnection("localhost", gateway.wss_port, timeout=5,
                                       context=ssl.create_default_context())
    try:
        conn.request("GET", path, headers={"Upgrade": "websocket", "Connection": "Upgrade",
                                           "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
                                           "Sec-WebSocket-Version": "13"})
        resp = conn.getresponse()
        return resp.status, resp.getheader("Location")
    finally:
        conn.close()


def test_plain_ws_redirects_and_refused_paths(gateway):
    with plain_connect(gateway) as ws:
        skip_nonce(ws)
    with tls_connect(gateway, "/redirect/3", ) as ws:
        skip_nonce(ws)
    assert [(h["path"], h["status"]) for h in gateway.handshakes()] == [
        ("/LUMO/QRVDWS", 101), ("/redirect/3", 302), ("/redirect/2", 302), ("/redirect/1", 302),
        ("/LUMO/QRVDWS", 101)]
    port = gateway.wss_port
    assert http_get(gateway, "/redirect/2") == (302, f"wss://localhost:{port}/redirect/1")
    assert http_get(gateway, "/redirect/1") == (302, f"wss://localhost:{port}/LUMO/QRVDWS")
    assert http_get(gateway, "/redirect-no-location") == (302, None)
    assert http_get(gateway, "/LUMO/OTHER") == (404, None)
    assert http_get(gateway, "/") == (404, None)
    assert len(gateway.connections()) == 2


def status_without_clock(text):
    body = split(text)[1]
    status = dict(body["TAStatus"])
    assert len(status.pop("date")) == 8 and len(status.pop("time")) == 9
    return body["TASystem"], status


REPLY_CASES = [
    ("error status", {"status": {"code": 5, "erro": "E1", "cause": "boom", "count": None}},
     lambda text: status_without_clock(text) == ({"oprn": "Op"}, {"code": 5, "erro": "E1", "cause": "boom"})),
    ("body as given", {"body": [1, {"k": None}]}, lambda text: split(text)[1] == [1, {"k": None}]),
    ("header merged", {"header": {"Content-Type": "text/html", "Z": "x"}},
     lambda text: split(text)[0]["Content-Type"] == "text/html" and split(text)[0]["Z"] == "x"),
    ("malformed body", {"body_raw": ' {"broken'},
     lambda text: json.JSONDecoder().raw_decode(text)[0]["_requestID"] == "41" and text.endswith('} {"broken')),
    ("raw text", {"raw": "R${requestID}${requestID}"}, lambda text: text == "R4141"),
    ("oversized body", {"body": {"a": 1}, "pad_bytes": 3 << 20},
     lambda text: split(text)[1] == {"a": 1, "_pad": "x" * (3 << 20)}),
]


@pytest.mark.parametrize("name,action,check", REPLY_CASES, ids=[c[0] for c in REPLY_CASES])
def test_scripted_reply_forms(gateway, name, action, check):
    gateway.reply("Op", count=1, **action)
    with tls_connect(gateway) as ws:
        skip_nonce(ws)
        request(ws, "Op", "41")
        text = recv_text(ws)
        assert check(text), text[:300]
        request(ws, "Op", "42")  # the queued action was used up: default success
        header, body = split(recv_text(ws))
        assert header["_requestID"] == "42" and body["TAStatus"]["code"] == 0


def test_binary_reply_and_reply_order(gateway):
    gateway.reply("Slow", count=1, delay_ms=300, body={"n": "slow"})
    gateway.reply("*", body={"n": "any"})                       # standing, every operation
    gateway.reply("Fast", count=1, binary=True, body={"n": "fast"})
    gateway.reply("Gone", count=1, withhold=True)
    with tls_connect(gateway) as ws:
        skip_nonce(ws)
        t0 = time.monotonic()
        request(ws, "Slow", "1")
        request(ws, "Fast", "2")
        request(ws, "Gone", "3")
        request(ws, "Other", "4")
        opcode, fast = recv(ws)
        assert opcode == ABNF.OPCODE_BINARY and split(fast.decode())[1] == {"n": "fast"}
        assert [split(recv_text(ws))[0]["_requestID"] for _ in range(2)] == ["4", "1"]
        assert time.monotonic() - t0 >= 0.3
        assert_quiet(ws)  # request 3 withheld
        request(ws, "Gone", "5")
        assert split(recv_text(ws))[1] == {"n": "any"}
    assert [f["request_id"] for f in gateway.frames(oprn="Gone")] == ["3", "5"]


def test_replies_matched_by_request_parameters(gateway):
    gateway.reply("List", body={"n": "any"})
    gateway.reply("List", match={"lino": "2"}, body={"n": "options"})
    gateway.reply("List", match={"lino": "2"}, body={"n": "options again"})  # replaces the standing one
    gateway.reply("List", count=1, match={"lino": "1", "mark": "X"}, body={"n": "futures once"})
    with tls_connect(gateway) as ws:
        skip_nonce(ws)
        answers = []
        for rid, params in enumerate([{"lino": "1", "mark": "Y"}, {"lino": "1", "mark": "X"},
                                      {"lino": "1", "mark": "X"}, {"lino": "2"}, None]):
            request(ws, "List", str(rid), params)
            answers.append(split(recv_text(ws))[1]["n"])
    assert answers == ["any", "futures once", "any", "options again", "any"]


def test_pushes_reach_the_client_byte_for_byte(gateway):
    with tls_connect(gateway) as ws:
        skip_nonce(ws)
        gateway.push('{"_c":"a","_t":"x.XBFTXORD","U":"u"}{"domn":2}')
        assert recv(ws) == (ABNF.OPCODE_TEXT, b'{"_c":"a","_t":"x.XBFTXORD","U":"u"}{"domn":2}')
        gateway.push(data=b"\xff\xfe{bad", binary=True)
        assert recv(ws) == (ABNF.OPCODE_BINARY, b"\xff\xfe{bad")
        gateway.push(data=b"{\xc3\x28}")  # a text frame that is not UTF-8
        assert recv(ws) == (ABNF.OPCODE_TEXT, b"{\xc3\x28}")
        ws.send_binary(b"\x00\xff")
    (frame,) = gateway.wait_frames(1)
    assert (frame["opcode"], frame["data"], frame["text"], frame["header"]) == ("binary", b"\x00\xff", None, None)


@pytest.mark.parametrize("mode,code,close_payload", [
    ("clean", 4001, b"\x0f\xa1bye"),
    ("clean", None, b""),     # a close frame without status code
    ("reset", None, None),    # no close frame: an RST
    ("eof", None, None),      # no close frame: TLS close_notify and FIN
])
def test_close_modes(gateway, mode, code, close_payload):
    # Over plain TCP, where an RST shows as such (Python's TLS layer reports it as a plain EOF).
    with plain_connect(gateway) as ws:
        skip_nonce(ws)
        gateway.close(mode, code=code, reason="bye" if code else "")
        ws.settimeout(5)
        if close_payload is not None:
            opcode, frame = ws.recv_data_frame(control_frame=True)
            assert (opcode, frame.data) == (ABNF.OPCODE_CLOSE, close_payload)
        else:
            with pytest.raises(ConnectionResetError if mode == "reset" else
                               websocket.WebSocketConnectionClosedException):
                ws.recv_data_frame(control_frame=True)
        ws.shutdown()  # the client echoed the close frame; now its end of the TCP connection
    assert not gateway.wait_closed()["open"]


def test_reply_then_reset_ends_the_connection(gateway):
    gateway.reply("Op", count=1, then="reset")
    with plain_connect(gateway) as ws:
        skip_nonce(ws)
        request(ws, "Op", "9")
        assert split(recv_text(ws))[0]["_requestID"] == "9"
        with pytest.raises(ConnectionResetError):
            recv(ws)


def test_pings_recorded_and_answers_switchable(gateway):
    with tls_connect(gateway) as ws:
        skip_nonce(ws)
        ws.ping(b"a")
        ws.settimeout(5)
        opcode, frame = ws.recv_data_frame(control_frame=True)
        assert (opcode, frame.data) == (ABNF.OPCODE_PONG, b"a")
        gateway.configure(answer_pings=False)
        ws.ping(b"b")
        assert_quiet(ws)
        record = gateway.wait_pings(2)
        assert len(record["pings"]) == 2 and record["pongs"] == []
        gateway.ping(b"srv")
        with pytest.raises(websocket.WebSocketTimeoutException):
            recv(ws, QUIET_S)  # reading answers the gateway's ping
        assert len(gateway.wait_pings(1, kind="pongs")["pongs"]) == 1


@pytest.mark.parametrize("nonce_cfg,expected", [
    ({"nonce": "fixed", "to": None}, {"nonce": "fixed"}),
    ({"nonce": "", "to": -3}, {"nonce": "", "to": -3}),
    ({"passport": {"to": 5}}, {"to": 5}),
])
def test_nonce_shapes(gateway, nonce_cfg, expected):
    gateway.configure(nonce=nonce_cfg)
    with tls_connect(gateway) as ws:
        assert split(recv_text(ws))[1] == {"TAPassport": expected}


def test_nonce_delayed_omitted_and_pushed_on_demand(gateway):
    gateway.configure(nonce={"delay_ms": 300})
    with tls_connect(gateway) as ws:
        opened = gateway.connections()[0]["t_open"]
        skip_nonce(ws)
        assert time.monotonic() - opened >= 0.3
    gateway.configure(nonce={"mode": "omit"})
    with tls_connect(gateway) as ws:
        assert_quiet(ws)
        assert gateway.push_nonce(nonce="late", to=7) == "late"
        assert split(recv_text(ws))[1] == {"TAPassport": {"nonce": "late", "to": 7}}
    first, second = gateway.connections()
    assert len(first["nonces"]) == 1 and second["nonces"] == ["late"]


def test_waits_time_out_with_what_they_have(gateway):
    with tls_connect(gateway) as ws:
        skip_nonce(ws)
        request(ws, "Op", "1")
        with pytest.raises(GatewayError) as err:
            gateway.wait_frames(2, timeout=0.2)
        assert [f["request_id"] for f in err.value.answer["frames"]] == ["1"]
    with pytest.raises(GatewayError, match="no connection 99"):
        gateway.push("x", conn=99)
    with pytest.raises(GatewayError, match="unknown command"):
        gateway.call("nonsense")


def post(url, body: bytes):
    req = urllib.request.Request(url, data=body, method="POST", headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, context=ssl.create_default_context(), timeout=5) as resp:
            return resp.status, resp.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def test_token_endpoint(gateway):
    assert post(gateway.token_url(), b'{"payload":"abc"}') == (200, b'{"token":"fake-market-data-token"}')
    gateway.token_reply(count=1, status=503, body_raw="oops")
    gateway.token_reply(body={"token": "t", "streaming": None})
    assert post(gateway.token_url(), b"{}") == (503, b"oops")
    assert post(gateway.token_url(), b"{}") == (200, b'{"token":"t","streaming":null}')
    assert post(gateway.token_url("/marketdata/other"), b"{}")[0] == 404
    reqs = gateway.wait_token_requests(4)
    assert reqs[0]["method"] == "POST" and reqs[0]["path"] == "/marketdata/v1.0/kavro/auth/sdk-token"
    assert reqs[0]["json"] == {"payload": "abc"} and reqs[0]["body"] == '{"payload":"abc"}'
    assert ["Content-Type", "application/json"] in reqs[0]["headers"]


def test_login_verification_checks_the_signed_step(gateway, pki):
    from cryptography.hazmat.primitives import hashes, serialization  # noqa: PLC0415
    from cryptography.hazmat.primitives.asymmetric import padding  # noqa: PLC0415
    import base64  # noqa: PLC0415

    def signature(key_path, text):
        key = serialization.load_pem_private_key(key_path.read_bytes(), password=None)
        return base64.b64encode(key.sign(text.encode(), padding.PKCS1v15(), hashes.SHA1())).decode()

    pid = pki.personal_id
    good = {"auca": 100, "ptid": pid, "auin": pid, "ause": str(pki.user_serial),
            "auth": signature(pki.user_key, pid)}
    cases = [
        ("AthMFAAUTHN", good, None),
        ("AthMFAAUTHN", dict(good, auth=signature(pki.other_key, pid)), "auth is not a signature"),
        ("AthMFAAUTHN", dict(good, ause="1"), "ause '1' is not the certificate serial"),
        ("AthMFAAUTHN", dict(good, ptid="B1", auin="B1"), "no certificate registered for 'B1'"),
        ("AthMFAAUTHN", {"auca": 0, "auin": "pw"}, None),
        ("AthPWDAUTHN", {"auin": "pw", "_sigs": "1"}, "login request carries signature fields ['_sigs']"),
    ]
    gateway.call("login_cert", ptid=pid, cert_file=str(pki.user_cert))
    gateway.allow_bad_signatures()  # the cases are bad on purpose
    with tls_connect(gateway) as ws:
        skip_nonce(ws)
        for i, (oprn, params, _) in enumerate(cases):
            request(ws, oprn, str(i), params)
            recv_text(ws)
    frames = gateway.frames()
    assert len(frames) == len(cases)
    for frame, (_, _, error) in zip(frames, cases):
        if error is None:
            assert frame["verify_error"] is None
        else:
            assert frame["verify_error"].startswith(error)


def test_signed_request_verification(gateway, pki):
    from cryptography.hazmat.primitives import hashes, serialization  # noqa: PLC0415
    from cryptography.hazmat.primitives.asymmetric import padding  # noqa: PLC0415
    import base64  # noqa: PLC0415

    def signed(params, key_path=pki.user_key, serial=str(pki.user_serial)):
        keys = sorted(params, key=lambda k: k.encode())
        values = ",".join(v if isinstance(v, str) else json.dumps(v, separators=(",", ":")) for v in
                          (params[k] for k in keys))
        key = serialization.load_pem_private_key(key_path.read_bytes(), password=None)
        sign = base64.b64encode(key.sign(values.encode(), padding.PKCS1v15(), hashes.SHA1())).decode()
        return dict(params, _sigs=serial, _sigf=",".join(keys), _sign=sign)

    params = {"_json": 1, "_oxtp": "0", "symb": "2881", "txpr": None, "txsh": 2000, "clor": "漢"}
    good = signed(params)
    cases = [
        ("SetXBFTXOrd", good, None),
        ("BatXBFTXOrd", good, None),
        ("AtxXBFTXORD", good, None),
        ("AtxXBFTXORD", dict(good, txsh=3000), "_sign is not a signature"),
        ("SetXBFTXOrd", dict(good, txsh=3000), "_sign is not a signature"),
        ("SetXBFTXOrd", signed(params, key_path=pki.other_key), "_sign is not a signature"),
        ("SetXBFTXOrd", dict(good, _sigf="_json,symb"), "_sigf '_json,symb' does not list the keys"),
        ("SetXBFTXOrd", dict(good, extra="x"), "_sigf "),
        ("SetXBFTXOrd", signed(params, serial="1"), "_sigs '1' is the serial of no registered certificate"),
        ("SetXBFTXOrd", {"symb": "2881", "_sigs": "1"}, "request carries only the signature fields ['_sigs']"),
        ("SetXBFTXOrd", params, None),
    ]
    gateway.login_cert(pki.personal_id, pki.user_cert)
    gateway.allow_bad_signatures()  # the cases are bad on purpose
    with tls_connect(gateway) as ws:
        skip_nonce(ws)
        for i, (oprn, p, _) in enumerate(cases):
            request(ws, oprn, str(i), p)
            recv_text(ws)
    frames = gateway.frames()
    assert len(frames) == len(cases)
    for frame, (_, _, error) in zip(frames, cases):
        if error is None:
            assert frame["verify_error"] is None
        else:
            assert frame["verify_error"].startswith(error), frame["verify_error"]


def test_pushes_after_a_reply_follow_it_in_order(gateway):
    gateway.reply("SetXBFTXOrd", count=1, status={}, push_after=['{"_c":"C"}{"n":"${requestID}"}'])
    gateway.reply("SetXBFTXOrd", count=1, withhold=True, push_after='{"_c":"C"}{"n":2}')
    with tls_connect(gateway) as ws:
        skip_nonce(ws)
        request(ws, "SetXBFTXOrd", "7")
        assert split(recv_text(ws))[0]["_requestID"] == "7"
        assert recv_text(ws) == '{"_c":"C"}{"n":"7"}'
        request(ws, "SetXBFTXOrd", "8")
        assert recv_text(ws) == '{"_c":"C"}{"n":2}'
        assert_quiet(ws)


@pytest.mark.parametrize("webapi,key", [("Subscribe", "SmartOrderResponse"), ("Subscribe2", "SmartOrder2Response"),
                                        ("SubscribeAPI", "SmartOrderAPIResponse"), ("CancelSubScribe", None)])
def test_smart_orders_are_accepted_unless_scripted(gateway, webapi, key):
    with tls_connect(gateway) as ws:
        skip_nonce(ws)
        request(ws, "AtxXBFTXORD", "7", {"webapi": webapi, "request": "{}"})
        header, body = split(recv_text(ws))
        seq = gateway.frames(oprn="AtxXBFTXORD")[0]["seq"]
        expected = {"reply": {"advisory": "", "replyCode": "0"}}
        if key:
            expected[key] = {"GUID": f"fake-guid-{seq}"}
        assert header["_requestID"] == "7" and body["RESPONSE"] == expected and body["TAStatus"]["code"] == 0
        gateway.reply("AtxXBFTXORD", count=1, body={"n": 1})
        request(ws, "AtxXBFTXORD", "8", {"webapi": webapi})
        assert split(recv_text(ws))[1] == {"n": 1}
