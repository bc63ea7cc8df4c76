"""The fake gateway that the benchmark programs place their stock orders with."""
from __future__ import annotations

import contextlib
import os
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "testing"))

import certs  # noqa: E402
from gateway_client import FakeGateway  # noqa: E402
from sdk_helpers import STOCK, login_body, order_push, stock_order_reply, stock_record  # noqa: E402


@contextlib.contextmanager
def stock_gateway(prefix: str):
    """A fake gateway and its users' certificates, with a temporary directory as the working
    directory (the logs go there). A certificate login is answered with one stock account, and each
    stock order at once, its report pushed after the reply. Yields (pki, gateway)."""
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        os.chdir(tmp)
        pki = certs.make_pki(Path(tmp) / "pki")
        gateway = FakeGateway.start(pki.dir)
        try:
            os.environ["SSL_CERT_FILE"] = gateway.ca_file
            gateway.login_cert(pki.personal_id, pki.user_cert)
            gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki, accounts=(STOCK,)))
            stock_order_reply(gateway, push_after=order_push(stock_record(ttst=10)))
            yield pki, gateway
        finally:
            gateway.stop()


def cert_login(sdk, pki):
    """The account of `sdk` logged in with the user's certificate; ends the program if it fails."""
    p12 = pki.p12["openssl_default"]
    login = sdk.login(pki.personal_id, "password", str(p12.path), p12.password)
    if not login.is_success:
        sys.exit(f"login failed: {login.message}")
    return login.data[0]
