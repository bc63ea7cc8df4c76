import sys
from pathlib import Path

import pytest

import _kavro_oqa

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "testing"))

from gateway_fixtures import *  # noqa: E402,F401,F403
from sdk_helpers import ROOT, login_body, recording_sdk  # noqa: E402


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


LIBRARY = "libkavro_test_preload.so"


@pytest.fixture
def preload():
    """The environment of a child process that preloads the tests' library (probe/test_preload.c):
    ``preload(stalled=names, local={name: port}, exit_linger_ms=n, stalled_files=paths, stall_ms=n,
    decode_stall_ms=n)``. Lookups of the `stalled` names never come back, the `local` names are this
    machine at the port given, the exit lingers `exit_linger_ms` after every other exit step (after
    OpenSSL's clean-up), each read of a file in `stalled_files` waits `stall_ms` first, as on a disk
    that stalls, and each certificate that libcrypto decodes waits `decode_stall_ms`."""
    built = [Path(_kavro_oqa.__file__).parent, ROOT / "build" / "default" / "python"]
    library = next((d / LIBRARY for d in built if (d / LIBRARY).exists()), None)
    if library is None:
        pytest.fail(f"{LIBRARY} is built with the tests (build/default) and was not found", pytrace=False)

    def env(stalled=(), local=None, exit_linger_ms=0, stalled_files=(), stall_ms=0, decode_stall_ms=0):
        return {"LD_PRELOAD": str(library), "KAVRO_STALLED_NAMES": ",".join(stalled),
                "KAVRO_LOCAL_NAMES": ",".join(f"{name}={port}" for name, port in (local or {}).items()),
                "KAVRO_EXIT_LINGER_MS": str(exit_linger_ms),
                "KAVRO_STALLED_FILES": ",".join(map(str, stalled_files)), "KAVRO_STALL_MS": str(stall_ms),
                "KAVRO_DECODE_STALL_MS": str(decode_stall_ms) if decode_stall_ms else ""}
    return env

