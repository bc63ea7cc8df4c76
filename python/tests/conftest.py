import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "testing"))

from gateway_fixtures import *  # noqa: E402,F401,F403
from sdk_helpers import login_body, recording_sdk  # noqa: E402


@pytest.fixture
def cert(pki):
    return pki.p12["openssl_default"]


@pytest.fixture
def trader(gateway, pki, cert):
    """A CoreSDK after a certificate login whose certificate the gateway knows (it checks the
    signatures of the orders against it), with its two accounts and an event recorder."""
    gateway.login_cert(pki.personal_id, pki.user_cert)
    core = recording_sdk(gateway)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    result = core.login(pki.personal_id, "pw", str(cert.path), cert.password)
    assert result.is_success, result.message
    core.account, core.futopt_account = result.data
    yield core
    core.shutdown()
