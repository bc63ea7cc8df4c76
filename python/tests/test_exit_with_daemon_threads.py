"""The end of a program whose daemon threads are still inside the library: they are reading the
certificate, signing orders or asking for the market-data token when the main module returns. Each
case runs many programs in child processes against the fake gateway: every one must end with status 0,
none killed by a signal. The programs' exit lingers a while after every other exit step, OpenSSL's
clean-up included (as a slow exit handler of another library would make it): a thread that still used
OpenSSL then would meet it torn down."""
import ctypes
import ctypes.util
import os
import subprocess
import sys
import textwrap
import time
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import urlsplit

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs12

import certs
from _kavro_oqa import TesmiRealtime
from sdk_helpers import login_body, stock_order_reply

# How many programs each case runs, and how many at a time.
RUNS = 20
AT_ONCE = 4
# How long the programs' exit lingers after OpenSSL's clean-up.
EXIT_LINGER_MS = 300
# The key-derivation rounds of a certificate whose read takes seconds (the most the library reads),
# and how many programs read it.
SLOW_ROUNDS = 10_000_000
SLOW_RUNS = 8
# The certificates before the user's in a file whose read takes seconds, and the time each one's
# decoding takes there.
LONG_READ_OTHERS = 1000
LONG_READ_DECODE_MS = 5

# A CoreSDK after a certificate login; then three daemon threads call `work()` again and again, and
# the main module returns a second later.
PROGRAM = """
import sys, threading, time, _kavro_oqa
from sdk_helpers import stock_buy
url, personal_id, cert_path, cert_password = sys.argv[1:5]
sdk = _kavro_oqa.CoreSDK(url=url)
login = sdk.login(personal_id, "pw", cert_path, cert_password)
print("logged in", login.is_success, flush=True)
account = login.data[0]
{setup}
def again():
    while True:
        try:
            {work}
        except ValueError:  # a failed token request
            pass
for _ in range(3):
    threading.Thread(target=again, daemon=True).start()
time.sleep(1.0)
"""


def run_programs(gateway, user, tmp_path, preload, work, setup="", local_names=None, runs=RUNS):
    script = PROGRAM.format(setup=textwrap.dedent(setup), work=work)
    args = [gateway.wss_url(), user.personal_id, str(user.p12), user.password]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               **preload(local=local_names, exit_linger_ms=EXIT_LINGER_MS))

    def one(n):
        cwd = tmp_path / f"run{n}"
        cwd.mkdir()
        done = subprocess.run([sys.executable, "-c", script, *args], cwd=cwd, env=env, capture_output=True,
                              text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    with ThreadPoolExecutor(AT_ONCE) as pool:
        return list(pool.map(one, range(runs)))


def assert_all_clean(outcomes, printed="logged in True\n"):
    failed = [(code, out, err[-2000:]) for code, out, err in outcomes if (code, out, err) != (0, printed, "")]
    assert not failed, f"{len(failed)} of {len(outcomes)} programs did not end cleanly: {failed[:3]}"


class User:
    """A user whose certificate file keeps libcrypto busy while it is read: the user's certificate
    comes after a few hundred others (each read, hashed and named in turn), so that a login spends
    a good part of a second inside libcrypto and meets the end of the program there. With `rounds`,
    the file's key derivations take that many rounds instead, and a read takes seconds."""

    def __init__(self, pki, directory, rounds=None, others=600):
        ca_cert = x509.load_pem_x509_certificate(pki.ca_cert.read_bytes())
        ca_key = serialization.load_pem_private_key(pki.ca_key.read_bytes(), None)
        cert, key = certs.make_user_cert(ca_cert, ca_key, pki.personal_id)
        self.personal_id = pki.personal_id
        self.password = pki.personal_id
        self.cert = directory / "user.crt"
        self.cert.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
        self.p12 = directory / "user.p12"
        if rounds is None:
            others, encryption = [ca_cert] * others, serialization.BestAvailableEncryption(self.password.encode())
        else:
            others = None
            encryption = (serialization.PrivateFormat.PKCS12.encryption_builder().kdf_rounds(rounds)
                          .key_cert_algorithm(pkcs12.PBES.PBESv2SHA256AndAES256CBC).hmac_hash(hashes.SHA1())
                          .build(self.password.encode()))
        self.p12.write_bytes(pkcs12.serialize_key_and_certificates(b"user", key, cert if rounds else None,
                                                                   others if rounds else others + [cert],
                                                                   encryption))


@pytest.fixture(scope="module")
def user(pki, tmp_path_factory):
    return User(pki, tmp_path_factory.mktemp("heavy_user"))


@pytest.fixture
def logged_in(gateway, pki, user):
    gateway.login_cert(user.personal_id, user.cert)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))


def test_daemon_threads_logging_in_with_the_certificate_at_the_end(gateway, user, tmp_path, preload, logged_in):
    assert_all_clean(run_programs(gateway, user, tmp_path, preload,
                                  "sdk.login(personal_id, 'pw', cert_path, cert_password)"))


def test_daemon_threads_placing_signed_orders_at_the_end(gateway, user, tmp_path, preload, logged_in):
    stock_order_reply(gateway)
    assert_all_clean(run_programs(gateway, user, tmp_path, preload, "sdk.stock.place_order(account, stock_buy())"))


# The token endpoint answers after a while: requests are under way (their TLS connections open) when
# the program ends.
def test_daemon_threads_asking_for_the_market_data_token_at_the_end(gateway, user, tmp_path, preload, logged_in):
    gateway.reply("Ath3rdAUTHN", status={}, body={"XPSAUTHN": {"auth": "a"}})
    gateway.token_reply(delay_ms=150)
    host = urlsplit(TesmiRealtime.realtime_rest_url()).hostname
    assert host == certs.MARKET_DATA_HOST
    outcomes = run_programs(gateway, user, tmp_path, preload, "sdk.exchange_realtime_token()",
                            local_names={host: gateway.https_port},
                            setup="print('token', sdk.exchange_realtime_token(), flush=True)")
    assert_all_clean(outcomes, "logged in True\ntoken fake-market-data-token\n")


# Certificate reads that outlast the exit's budget: each of three daemon threads logs in again and
# again on a CoreSDK of its own with a file of millions of key-derivation rounds, so that reads are
# under way whenever the main module returns. The exit waits for them within its one budget, not for
# each of its waits in turn; the reads that outlive it are left to the end of the process.
SLOW_READS = """
import sys, threading, time, _kavro_oqa
url, personal_id, cert_path, cert_password = sys.argv[1:5]
sdks = [_kavro_oqa.CoreSDK(url=url) for _ in range(3)]
def again(sdk):
    while True:
        sdk.login(personal_id, "pw", cert_path, cert_password)
for sdk in sdks:
    threading.Thread(target=again, args=(sdk,), daemon=True).start()
time.sleep(1.0)
print(time.monotonic(), flush=True)
"""


def test_the_exit_waits_for_certificate_reads_within_its_budget(gateway, pki, tmp_path, preload):
    slow = User(pki, tmp_path, rounds=SLOW_ROUNDS)
    gateway.login_cert(slow.personal_id, slow.cert)
    gateway.reply("AthMFAAUTHN", status={}, body=login_body(pki))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), **preload())

    def one(n):
        cwd = tmp_path / f"run{n}"
        cwd.mkdir()
        done = subprocess.run([sys.executable, "-c", SLOW_READS, gateway.wss_url(), slow.personal_id, str(slow.p12),
                               slow.password], cwd=cwd, env=env, capture_output=True, text=True, timeout=60)
        # A program that printed nothing never reached the end of its main module: no time of its own.
        took = time.monotonic() - float(done.stdout) if done.stdout.strip() else float("inf")
        return done.returncode, took, done.stderr[-2000:]

    with ThreadPoolExecutor(AT_ONCE) as pool:
        outcomes = list(pool.map(one, range(SLOW_RUNS)))
    assert [(code, err) for code, _, err in outcomes] == [(0, "")] * SLOW_RUNS
    assert max(took for _, took, _ in outcomes) < 3.0, sorted(took for _, took, _ in outcomes)


# A certificate read that decodes a thousand certificates, each slowly (the user's comes last), when
# the main module returns. The exit ends the read at the next certificate: it waits for no part of its budget
# on account of it, and nothing decodes on after OpenSSL's clean-up.
LONG_CERTIFICATE_READ = """
import sys, threading, time, _kavro_oqa
url, personal_id, cert_path, cert_password = sys.argv[1:5]
sdk = _kavro_oqa.CoreSDK(url=url)
threading.Thread(target=sdk.login, args=(personal_id, "pw", cert_path, cert_password), daemon=True).start()
time.sleep(1.0)
print(time.monotonic(), flush=True)
"""


def test_the_exit_ends_a_long_certificate_read_between_certificates(gateway, pki, tmp_path, preload):
    long = User(pki, tmp_path, others=LONG_READ_OTHERS)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               **preload(exit_linger_ms=EXIT_LINGER_MS, decode_stall_ms=LONG_READ_DECODE_MS))
    done = subprocess.run([sys.executable, "-c", LONG_CERTIFICATE_READ, gateway.wss_url(), long.personal_id,
                           str(long.p12), long.password], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    took = time.monotonic() - float(done.stdout) if done.stdout.strip() else float("inf")
    assert (done.returncode, done.stderr[-2000:]) == (0, "")
    # Beyond the decoding of one certificate, far within the exit's budget of 2 s.
    assert took < 1.2, took


def subject_hash(pem: bytes) -> str:
    """The name a hashed trust directory gives the certificate `pem`: OpenSSL's hash of its subject."""
    crypto = ctypes.CDLL(ctypes.util.find_library("crypto"))
    crypto.BIO_new_mem_buf.restype = ctypes.c_void_p
    crypto.BIO_new_mem_buf.argtypes = [ctypes.c_char_p, ctypes.c_int]
    crypto.PEM_read_bio_X509.restype = ctypes.c_void_p
    crypto.PEM_read_bio_X509.argtypes = [ctypes.c_void_p] * 4
    crypto.X509_subject_name_hash.restype = ctypes.c_ulong
    crypto.X509_subject_name_hash.argtypes = [ctypes.c_void_p]
    crypto.X509_free.argtypes = crypto.BIO_free.argtypes = [ctypes.c_void_p]
    bio = crypto.BIO_new_mem_buf(pem, len(pem))
    cert = crypto.PEM_read_bio_X509(bio, None, None, None)
    assert bio and cert
    try:
        return f"{crypto.X509_subject_name_hash(cert):08x}"
    finally:
        crypto.X509_free(cert)
        crypto.BIO_free(bio)


# A connect is reading a trust directory of many certificates (SSL_CERT_DIR alone: its files are read
# as the handshake looks for the gateway's issuer, and each read waits, as on a disk that stalls) when
# the main module returns. The exit ends the reading at the next certificate: it waits for no part of
# its budget on account of it, and nothing reads on after OpenSSL's clean-up.
DIRECTORY_READ = """
import os, sys, threading, time, _kavro_oqa
url, directory = sys.argv[1:3]

def connect():
    try:
        _kavro_oqa.CoreSDK(url=url)
    except ValueError:
        pass

def reading():
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").startswith(directory + "/"):
                return True
        except OSError:
            pass
    return False

threading.Thread(target=connect, daemon=True).start()
deadline = time.monotonic() + 30
while not reading():
    assert time.monotonic() < deadline, "the trust directory was never read"
    time.sleep(0.002)
print(time.monotonic(), flush=True)
"""


def test_the_exit_ends_a_long_read_of_the_trust_directory_between_certificates(gateway, pki, tmp_path, preload):
    directory = tmp_path.resolve() / "trusted"
    directory.mkdir()
    pem = pki.ca_cert.read_bytes()
    files = [directory / f"{subject_hash(pem)}.{n}" for n in range(30)]
    for path in files:
        path.write_bytes(pem)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               SSL_CERT_FILE=str(tmp_path / "none.pem"), SSL_CERT_DIR=str(directory),
               **preload(stalled_files=files, stall_ms=100, exit_linger_ms=EXIT_LINGER_MS))
    done = subprocess.run([sys.executable, "-c", DIRECTORY_READ, gateway.wss_url(), str(directory)], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=60)
    took = time.monotonic() - float(done.stdout) if done.stdout.strip() else float("inf")
    assert (done.returncode, done.stderr[-2000:]) == (0, "")
    # Beyond the read of one file (two stalled reads), far within the exit's budget of 2 s.
    assert took < 1.2, took
