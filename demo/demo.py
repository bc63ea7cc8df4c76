"""A short tour of the library against the local fake gateway.

Starts the fake gateway (testing/fake_gateway.py) with freshly made test certificates, creates a
CoreSDK on it, logs in with the generated PKCS#12 certificate, prints the accounts and the SDK
events that reach the event callback, and logs out. The module is the installed one; the test
helpers are taken from testing/ by path.
"""
import os
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "testing"))

import certs  # noqa: E402
from gateway_client import FakeGateway  # noqa: E402

import _kavro_oqa  # noqa: E402

ACCOUNTS = [
    {"comp": 6460, "ptid": "26", "domn": 1, "mode": 0, "chst_25": 0, "name": "王小明"},
    {"comp": 6460, "ptid": "1234567", "domn": 2, "mode": 0, "chst_25": 0, "name": "王小明"},
]


def main() -> None:
    print("_kavro_oqa", _kavro_oqa.version())
    with tempfile.TemporaryDirectory(prefix="kavro-demo-") as tmp:
        pki = certs.make_pki(tmp)
        gateway = FakeGateway.start(pki.dir)
        try:
            # The SDK trusts the fake gateway's test CA through OpenSSL's default verify paths.
            os.environ["SSL_CERT_FILE"] = gateway.ca_file
            gateway.reply("AthMFAAUTHN", status={},
                          body={"XPSAUTHN": {"ptid": pki.personal_id}, "XPPPARTYS": {"XPPPARTYS": ACCOUNTS}})
            tour(gateway, pki)
        finally:
            gateway.stop()


def tour(gateway: FakeGateway, pki: certs.Pki) -> None:
    events = []
    seen = threading.Condition()

    # Runs on the SDK's callback thread; the main thread prints what arrived.
    def on_event(code: str, text: str) -> None:
        with seen:
            events.append((code, text))
            seen.notify_all()

    def wait_for(code: str) -> None:
        with seen:
            seen.wait_for(lambda: any(c == code for c, _ in events), timeout=5)
            for c, text in events:
                print(f"  event {c!r}: {text}")
            events.clear()

    print(f"\nCoreSDK(url={gateway.wss_url()!r})")
    sdk = _kavro_oqa.CoreSDK(url=gateway.wss_url())
    sdk.set_on_event(on_event)
    wait_for("100")

    p12 = pki.p12["openssl_default"]
    print(f"\nlogin({pki.personal_id!r}, <password>, {p12.path.name!r})")
    result = sdk.login(pki.personal_id, "password", str(p12.path), p12.password)
    print(result)
    wait_for("200")
    for account in result.data:
        print(f"  {account.account_type:6} {account.branch_no}-{account.account} {account.name}")

    print("\nlogin with a wrong certificate password")
    print(sdk.login(pki.personal_id, "password", str(p12.path), "wrong"))

    print("\nlogout()")
    print(" ", sdk.logout())
    wait_for("302")

    sdk.shutdown()
    time.sleep(0.1)


if __name__ == "__main__":
    main()
