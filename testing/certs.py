#!/usr/bin/env python3
"""Test certificates, made afresh into a directory at test time (nothing here is ever committed).

What gets made:

- a test CA (``ca.crt``, ``ca.key``) that clients trust only through ``SSL_CERT_FILE``;
- a TLS server certificate for "localhost", 127.0.0.1, ::1 and the library's market-data host issued
  by that CA (``server.crt``, ``server.key``), used by the fake gateway;
- a user RSA key and X.509 certificate issued by the CA whose subject is C=TW, O=Kavro Test,
  CN=<personal ID> (``user.crt``, ``user.key``; the serial fits 8 octets so it prints as a 64-bit
  decimal), plus a second, unrelated RSA key (``other.key``);
- PKCS#12 files of the user's key and certificate, one per entry of ``P12_VARIANTS``.

Python API::

    pki = make_pki(outdir)                 # everything above; returns a Pki
    pki.p12["openssl_legacy"].path         # a P12File: path, password, description
    server = make_server_pki(outdir)       # only the CA and the server certificate (fast)

CLI (the C++ suites call it)::

    python3 testing/certs.py OUTDIR [--personal-id ID] [--server-only]

writes the files and ``OUTDIR/manifest.json``::

    {"personal_id": "A123456789", "user_subject": "CN=A123456789,O=Kavro Test,C=TW",
     "user_serial": "<decimal>", "ca_cert": "<path>", "ca_key": ..., "server_cert": ...,
     "server_key": ..., "user_cert": ..., "user_key": ..., "other_key": ...,
     "p12": {"<variant>": {"path": "<path>", "password": "<text>", "description": "<text>"}, ...}}

All paths in the manifest are absolute. Unless a variant says otherwise its password is the
personal ID, which is what a login uses when no certificate password is given.
"""

from __future__ import annotations

import argparse
import datetime as dt
import ipaddress
import json
import os
import secrets
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

DEFAULT_PERSONAL_ID = "A123456789"
# The market-data host built into the library: the server certificate names it too, so that a test
# whose name server sends it to this machine reaches the fake gateway's token endpoint over TLS.
MARKET_DATA_HOST = "api.marketdata.kavro.com.tw"
OTHER_PASSWORD = "Other-P12-Secret-42"

# name -> description; the order is the order of the manifest.
P12_VARIANTS = {
    "openssl_default": "openssl CLI default: PBES2/PBKDF2-HMAC-SHA256/AES-256-CBC for key and certificate",
    "openssl_legacy": "openssl -legacy: RC2-40 encrypted certificate bag, 3DES shrouded key bag, SHA-1 MAC",
    "cryptography_default": "cryptography BestAvailableEncryption: PBES2/PBKDF2-HMAC-SHA256/AES-256-CBC",
    "cryptography_legacy": "cryptography PBESv1SHA1And3KeyTripleDESCBC: 3DES for key and certificate, SHA-1 MAC",
    "ca_first": "the CA certificate bag before the user's certificate bag (cryptography default)",
    "no_key": "the user's certificate only, no key bag",
    "mismatched_key": "the user's certificate with the unrelated key other.key",
    "other_password": "openssl CLI default, password differs from the personal ID",
}


@dataclass(frozen=True)
class P12File:
    path: Path
    password: str
    description: str


@dataclass
class Pki:
    dir: Path
    personal_id: str
    ca_cert: Path
    ca_key: Path
    server_cert: Path
    server_key: Path
    user_cert: Path | None = None
    user_key: Path | None = None
    other_key: Path | None = None
    user_serial: int | None = None
    user_subject: str | None = None
    p12: dict[str, P12File] = field(default_factory=dict)

    def manifest(self) -> dict:
        m = {
            "personal_id": self.personal_id,
            "ca_cert": str(self.ca_cert),
            "ca_key": str(self.ca_key),
            "server_cert": str(self.server_cert),
            "server_key": str(self.server_key),
        }
        if self.user_cert is not None:
            m.update({
                "user_subject": self.user_subject,
                "user_serial": str(self.user_serial),
                "user_cert": str(self.user_cert),
                "user_key": str(self.user_key),
                "other_key": str(self.other_key),
                "p12": {name: {"path": str(f.path), "password": f.password, "description": f.description}
                        for name, f in self.p12.items()},
            })
        return m


def _now() -> dt.datetime:
    return dt.datetime.now(dt.timezone.utc).replace(microsecond=0)


def new_rsa_key(bits: int = 2048) -> rsa.RSAPrivateKey:
    return rsa.generate_private_key(public_exponent=65537, key_size=bits)


def _write_key(path: Path, key) -> None:
    path.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                       serialization.NoEncryption()))
    path.chmod(0o600)


def _write_cert(path: Path, cert: x509.Certificate) -> None:
    path.write_bytes(cert.public_bytes(serialization.Encoding.PEM))


def make_ca(days: int = 30) -> tuple[x509.Certificate, rsa.RSAPrivateKey]:
    key = new_rsa_key()
    name = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "TW"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Kavro Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, "Kavro Test CA")])
    now = _now()
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - dt.timedelta(days=1)).not_valid_after(now + dt.timedelta(days=days))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                         crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
            .sign(key, hashes.SHA256()))
    return cert, key


def _issued(ca_cert, ca_key, subject: x509.Name, public_key, serial: int, not_before, not_after):
    return (x509.CertificateBuilder()
            .subject_name(subject).issuer_name(ca_cert.subject).public_key(public_key)
            .serial_number(serial).not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False))


def make_server_cert(ca_cert, ca_key, days: int = 30) -> tuple[x509.Certificate, rsa.RSAPrivateKey]:
    key = new_rsa_key()
    now = _now()
    builder = _issued(ca_cert, ca_key, x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]),
                      key.public_key(), x509.random_serial_number(), now - dt.timedelta(days=1),
                      now + dt.timedelta(days=days))
    builder = (builder
               .add_extension(x509.SubjectAlternativeName([
                   x509.DNSName("localhost"),
                   x509.DNSName(MARKET_DATA_HOST),
                   x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
                   x509.IPAddress(ipaddress.ip_address("::1"))]), critical=False)
               .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False))
    return builder.sign(ca_key, hashes.SHA256()), key


def make_user_cert(ca_cert, ca_key, personal_id: str, key=None, serial: int | None = None,
                   not_before: dt.datetime | None = None, not_after: dt.datetime | None = None):
    """The user's certificate: subject C=TW, O=Kavro Test, CN=<personal_id> (in that DER order).

    The serial stays below 2**62 so that its DER content is at most 8 octets. Pass not_after in
    the past for an expired certificate."""
    key = key or new_rsa_key()
    now = _now()
    serial = serial if serial is not None else secrets.randbits(62) | 1
    subject = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "TW"),
                         x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Kavro Test"),
                         x509.NameAttribute(NameOID.COMMON_NAME, personal_id)])
    builder = _issued(ca_cert, ca_key, subject, key.public_key(), serial,
                      not_before or now - dt.timedelta(days=1), not_after or now + dt.timedelta(days=365))
    builder = builder.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
    return builder.sign(ca_key, hashes.SHA256()), key


def _openssl_p12(out: Path, key_path: Path, cert_path: Path, password: str, legacy: bool) -> None:
    openssl = shutil.which("openssl")
    if openssl is None:
        raise RuntimeError("the openssl command is needed to make the PKCS#12 test files")
    cmd = [openssl, "pkcs12", "-export", "-inkey", str(key_path), "-in", str(cert_path), "-name", "user",
           "-passout", "env:KAVRO_TEST_P12_PASS", "-out", str(out)]
    if legacy:
        cmd.insert(3, "-legacy")
    env = dict(os.environ, KAVRO_TEST_P12_PASS=password)
    subprocess.run(cmd, env=env, check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)


def _legacy_encryption(password: str):
    return (serialization.PrivateFormat.PKCS12.encryption_builder()
            .kdf_rounds(2048)
            .key_cert_algorithm(pkcs12.PBES.PBESv1SHA1And3KeyTripleDESCBC)
            .hmac_hash(hashes.SHA1())
            .build(password.encode()))


def make_server_pki(outdir: str | os.PathLike) -> Pki:
    """The CA and the server certificate only; reuses the files when outdir already holds them."""
    d = Path(outdir).resolve()
    d.mkdir(parents=True, exist_ok=True)
    paths = {n: d / n for n in ("ca.crt", "ca.key", "server.crt", "server.key")}
    if not all(p.exists() for p in paths.values()):
        ca_cert, ca_key = make_ca()
        server_cert, server_key = make_server_cert(ca_cert, ca_key)
        _write_key(paths["ca.key"], ca_key)
        _write_cert(paths["ca.crt"], ca_cert)
        _write_key(paths["server.key"], server_key)
        _write_cert(paths["server.crt"], server_cert)
    return Pki(dir=d, personal_id=DEFAULT_PERSONAL_ID, ca_cert=paths["ca.crt"], ca_key=paths["ca.key"],
               server_cert=paths["server.crt"], server_key=paths["server.key"])


def make_pki(outdir: str | os.PathLike, personal_id: str = DEFAULT_PERSONAL_ID) -> Pki:
    """Everything: CA, server certificate, user key and certificate, other key, every PKCS#12 variant,
    and manifest.json."""
    pki = make_server_pki(outdir)
    d = pki.dir
    ca_cert = x509.load_pem_x509_certificate(pki.ca_cert.read_bytes())
    ca_key = serialization.load_pem_private_key(pki.ca_key.read_bytes(), None)
    user_cert, user_key = make_user_cert(ca_cert, ca_key, personal_id)
    other_key = new_rsa_key()

    pki.personal_id = personal_id
    pki.user_cert, pki.user_key, pki.other_key = d / "user.crt", d / "user.key", d / "other.key"
    pki.user_serial = user_cert.serial_number
    pki.user_subject = user_cert.subject.rfc4514_string()
    _write_cert(pki.user_cert, user_cert)
    _write_key(pki.user_key, user_key)
    _write_key(pki.other_key, other_key)

    def out(name: str, password: str = personal_id) -> P12File:
        f = P12File(d / f"{name}.p12", password, P12_VARIANTS[name])
        pki.p12[name] = f
        return f

    best = serialization.BestAvailableEncryption
    f = out("openssl_default")
    _openssl_p12(f.path, pki.user_key, pki.user_cert, f.password, legacy=False)
    f = out("openssl_legacy")
    _openssl_p12(f.path, pki.user_key, pki.user_cert, f.password, legacy=True)
    f = out("cryptography_default")
    f.path.write_bytes(pkcs12.serialize_key_and_certificates(b"user", user_key, user_cert, None,
                                                             best(f.password.encode())))
    f = out("cryptography_legacy")
    f.path.write_bytes(pkcs12.serialize_key_and_certificates(b"user", user_key, user_cert, None,
                                                             _legacy_encryption(f.password)))
    # With no leaf certificate given, cryptography writes the key bag and then the listed
    # certificates in their order; that is how the CA lands before the user's certificate and how
    # a key that does not belong to the certificate gets in.
    f = out("ca_first")
    f.path.write_bytes(pkcs12.serialize_key_and_certificates(b"user", user_key, None, [ca_cert, user_cert],
                                                             best(f.password.encode())))
    f = out("no_key")
    f.path.write_bytes(pkcs12.serialize_key_and_certificates(b"user", None, user_cert, None,
                                                             best(f.password.encode())))
    f = out("mismatched_key")
    f.path.write_bytes(pkcs12.serialize_key_and_certificates(b"user", other_key, None, [user_cert],
                                                             best(f.password.encode())))
    f = out("other_password", OTHER_PASSWORD)
    _openssl_p12(f.path, pki.user_key, pki.user_cert, f.password, legacy=False)

    (d / "manifest.json").write_text(json.dumps(pki.manifest(), indent=2) + "\n")
    return pki


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Make the test CA, server and user certificates and "
                                                 "PKCS#12 files into OUTDIR, with OUTDIR/manifest.json.")
    parser.add_argument("outdir")
    parser.add_argument("--personal-id", default=DEFAULT_PERSONAL_ID)
    parser.add_argument("--server-only", action="store_true", help="only the CA and the server certificate")
    args = parser.parse_args(argv)
    if args.server_only:
        pki = make_server_pki(args.outdir)
        (pki.dir / "manifest.json").write_text(json.dumps(pki.manifest(), indent=2) + "\n")
    else:
        make_pki(args.outdir, args.personal_id)
    return 0


if __name__ == "__main__":
    sys.exit(main())
