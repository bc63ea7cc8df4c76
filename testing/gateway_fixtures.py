"""pytest fixtures shared by python/tests and testing/tests (their conftest.py files import this).

- ``pki`` (session): the test certificates of certs.make_pki in a temporary directory.
- ``gateway_process`` (session): one fake gateway process (gateway_client.FakeGateway) serving TLS
  with the ``pki`` server certificate; stopped at the end of the session. Set
  KAVRO_FAKE_GATEWAY_VERBOSE=1 to get its WebSocket library's log on stderr.
- ``gateway`` (per test): that process, reset (no scripts, frames or connections, default
  configuration), with SSL_CERT_FILE pointing at the test CA for the duration of the test, so that
  OpenSSL's default verify paths (the SDK's and Python's ssl.create_default_context) trust it. The
  ``pki`` user's certificate is registered for its personal ID (``login_cert``), so the gateway checks
  every signature that a login with it carries, and the test fails at its end when a frame that
  carries one did not verify (an empty ``_sign`` included): a test that sends bad signatures on
  purpose calls ``gateway.allow_bad_signatures()`` first.
"""

from __future__ import annotations

import os

import pytest

import certs
from gateway_client import FakeGateway


@pytest.fixture(scope="session")
def pki(tmp_path_factory) -> certs.Pki:
    return certs.make_pki(tmp_path_factory.mktemp("pki"))


@pytest.fixture(scope="session")
def gateway_process(pki):
    gw = FakeGateway.start(pki.dir, verbose=bool(os.environ.get("KAVRO_FAKE_GATEWAY_VERBOSE")))
    try:
        yield gw
    finally:
        gw.stop()


@pytest.fixture
def gateway(gateway_process, pki, monkeypatch) -> FakeGateway:
    gateway_process.reset()
    gateway_process.login_cert(pki.personal_id, pki.user_cert)
    gateway_process.bad_signatures_allowed = False
    monkeypatch.setenv("SSL_CERT_FILE", gateway_process.ca_file)
    yield gateway_process
    if gateway_process.bad_signatures_allowed or gateway_process.proc.poll() is not None:
        return
    unverified = [{k: f[k] for k in ("seq", "oprn", "verify_error", "text")}
                  for f in gateway_process.frames() if f["verify_error"] is not None]
    if unverified:
        pytest.fail(f"the gateway received requests whose signature it could not verify: {unverified[:5]}",
                    pytrace=False)
