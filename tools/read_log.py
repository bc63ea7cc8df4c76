#!/usr/bin/env python3
"""Prints the records of an encrypted program log ("log/program.log.YYYYMMDD").

    tools/read_log.py PRIVATE_KEY_PEM PROGRAM_LOG

The file holds, line by line: empty lines; "K1 <file id> <key fingerprint> <wrapped key>" headers,
one per opening by a process, whose wrapped key is the process's AES-256-GCM log key under
RSA-OAEP (SHA-256, MGF1-SHA-256, empty label); and "D1 <file id> <base64(nonce | ciphertext |
tag)>" records, sealed with the key of the header with that file id and the file id as additional
data. The plaintexts go to stdout in file order, one per line (a record holding line feeds spans
several lines); every line that cannot be read is reported on stderr as "line N: why", and the exit
status is then 1. Needs the Python package `cryptography`.
"""
from __future__ import annotations

import base64
import binascii
import hashlib
import sys
from dataclasses import dataclass, field

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


@dataclass
class LogContents:
    records: list[str] = field(default_factory=list)  # plaintexts in file order
    damaged: list[str] = field(default_factory=list)  # "line N: why"
    file_ids: list[str] = field(default_factory=list)  # ids of the K1 lines, in file order


def fingerprint(public_key) -> str:
    der = public_key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return hashlib.sha256(der).hexdigest()


def read_log(private_key_pem: bytes, data: bytes) -> LogContents:
    key = serialization.load_pem_private_key(private_key_pem, password=None)
    own_fingerprint = fingerprint(key.public_key())
    oaep = padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA256()), algorithm=hashes.SHA256(), label=None)
    keys: dict[str, AESGCM] = {}
    out = LogContents()
    for number, raw in enumerate(data.split(b"\n"), start=1):
        if not raw:
            continue
        fields = raw.decode("ascii", errors="replace").split(" ")
        tag = fields[0]
        try:
            if tag == "K1" and len(fields) == 4:
                _, file_id, key_fingerprint, wrapped = fields
                out.file_ids.append(file_id)
                if key_fingerprint != own_fingerprint:
                    out.damaged.append(f"line {number}: header of another key ({key_fingerprint})")
                    continue
                log_key = key.decrypt(base64.b64decode(wrapped, validate=True), oaep)
                if len(log_key) != 32:
                    raise ValueError("wrapped key is not 32 bytes")
                keys[file_id] = AESGCM(log_key)
            elif tag == "D1" and len(fields) == 3:
                _, file_id, sealed_text = fields
                cipher = keys.get(file_id)
                if cipher is None:
                    out.damaged.append(f"line {number}: no readable header for file id {file_id}")
                    continue
                sealed = base64.b64decode(sealed_text, validate=True)
                if len(sealed) < 28:
                    raise ValueError("sealed record shorter than nonce and tag")
                plain = cipher.decrypt(sealed[:12], sealed[12:], file_id.encode("ascii"))
                out.records.append(plain.decode("utf-8", errors="replace"))
            else:
                out.damaged.append(f"line {number}: not a K1 or D1 line")
        except InvalidTag:
            out.damaged.append(f"line {number}: damaged (tag mismatch)")
        except (ValueError, binascii.Error) as error:
            out.damaged.append(f"line {number}: damaged ({error})")
    return out


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        private_key_pem = f.read()
    with open(argv[2], "rb") as f:
        contents = read_log(private_key_pem, f.read())
    for record in contents.records:
        print(record)
    for problem in contents.damaged:
        print(problem, file=sys.stderr)
    return 1 if contents.damaged else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
