import json
import subprocess
import sys
from pathlib import Path

import pytest
from cryptography import x509

import certs

TESTING_DIR = Path(__file__).resolve().parents[1]


def p12_info(path: Path, password: str) -> subprocess.CompletedProcess:
    # -legacy lets openssl read every variant, including the RC2 ones.
    return subprocess.run(["openssl", "pkcs12", "-info", "-noout", "-legacy", "-in", str(path),
                           "-passin", "pass:" + password], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=30)


# What `openssl pkcs12 -info` must report for each variant: (lines that must appear, lines that must not).
P12_EXPECTED = {
    "openssl_default": (["PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC", "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC"], []),
    "openssl_legacy": (["PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC", "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC", "MAC: sha1"], []),
    "cryptography_default": (["PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC", "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC"], []),
    "cryptography_legacy": (["PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC", "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC"], []),
    "ca_first": (["Shrouded Keybag"], []),
    "no_key": (["Certificate bag"], ["Keybag"]),
    "mismatched_key": (["Shrouded Keybag"], []),
    "other_password": (["PKCS7 Encrypted data: PBES2"], []),
}


def test_every_variant_has_an_expectation():
    assert set(P12_EXPECTED) == set(certs.P12_VARIANTS)


@pytest.mark.parametrize("name", list(P12_EXPECTED))
def test_p12_variant_encryption_and_password(pki, name):
    f = pki.p12[name]
    info = p12_info(f.path, f.password)
    assert info.returncode == 0, info.stdout
    must, must_not = P12_EXPECTED[name]
    for line in must:
        assert line in info.stdout
    for line in must_not:
        assert line not in info.stdout
    assert p12_info(f.path, f.password + "x").returncode != 0


def test_other_password_differs_from_personal_id(pki):
    f = pki.p12["other_password"]
    assert f.password != pki.personal_id
    assert p12_info(f.path, pki.personal_id).returncode != 0
    assert all(v.password == pki.personal_id for k, v in pki.p12.items() if k != "other_password")


def certs_in_file_order(f: certs.P12File) -> list[x509.Certificate]:
    pem = subprocess.run(["openssl", "pkcs12", "-nokeys", "-legacy", "-in", str(f.path), "-passin",
                          "pass:" + f.password], capture_output=True, check=True, timeout=30).stdout
    return x509.load_pem_x509_certificates(pem)


def public_key_of_p12_key(f: certs.P12File) -> bytes | None:
    pem = subprocess.run(["openssl", "pkcs12", "-nocerts", "-nodes", "-legacy", "-in", str(f.path), "-passin",
                          "pass:" + f.password], capture_output=True, check=True, timeout=30).stdout
    if b"PRIVATE KEY" not in pem:
        return None
    return subprocess.run(["openssl", "pkey", "-pubout"], input=pem, capture_output=True, check=True,
                          timeout=30).stdout


def test_bag_order_and_key_pairing(pki):
    user_pub = subprocess.run(["openssl", "pkey", "-pubout", "-in", str(pki.user_key)], capture_output=True,
                              check=True).stdout
    ca_first = certs_in_file_order(pki.p12["ca_first"])
    assert [c.subject.rfc4514_string() for c in ca_first] == [
        "CN=Kavro Test CA,O=Kavro Test,C=TW", "CN=A123456789,O=Kavro Test,C=TW"]
    assert public_key_of_p12_key(pki.p12["openssl_legacy"]) == user_pub
    assert public_key_of_p12_key(pki.p12["no_key"]) is None
    mismatched = public_key_of_p12_key(pki.p12["mismatched_key"])
    assert mismatched is not None and mismatched != user_pub


def test_user_and_server_certificates(pki):
    user = x509.load_pem_x509_certificate(pki.user_cert.read_bytes())
    ca = x509.load_pem_x509_certificate(pki.ca_cert.read_bytes())
    assert user.subject.rfc4514_string() == "CN=A123456789,O=Kavro Test,C=TW" == pki.user_subject
    assert user.serial_number == pki.user_serial
    assert 0 < user.serial_number < 2**63  # DER content fits 8 octets
    user.verify_directly_issued_by(ca)
    for host in (["-verify_hostname", "localhost"], ["-verify_ip", "127.0.0.1"]):
        r = subprocess.run(["openssl", "verify", "-CAfile", str(pki.ca_cert), *host, str(pki.server_cert)],
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stdout + r.stderr
    r = subprocess.run(["openssl", "verify", "-CAfile", str(pki.ca_cert), "-verify_hostname", "example.com",
                        str(pki.server_cert)], capture_output=True, text=True, timeout=30)
    assert r.returncode != 0


def test_cli_writes_manifest(tmp_path):
    r = subprocess.run([sys.executable, str(TESTING_DIR / "certs.py"), str(tmp_path / "out"), "--personal-id",
                        "B223456789"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    m = json.loads((tmp_path / "out" / "manifest.json").read_text())
    assert m["personal_id"] == "B223456789"
    assert m["user_subject"] == "CN=B223456789,O=Kavro Test,C=TW"
    assert set(m["p12"]) == set(certs.P12_VARIANTS)
    paths = [m[k] for k in ("ca_cert", "ca_key", "server_cert", "server_key", "user_cert", "user_key", "other_key")]
    paths += [v["path"] for v in m["p12"].values()]
    for p in paths:
        assert Path(p).is_absolute() and Path(p).is_file()
    assert m["p12"]["openssl_default"]["password"] == "B223456789"
