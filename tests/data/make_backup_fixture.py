#!/usr/bin/env python3
"""Writes backup_envelope.json: a backup sealed by an independent implementation
(hashlib PBKDF2 + cryptography's AES-GCM), so our reader is checked against the format
rather than against itself. Run from this folder; the output is committed."""
import base64
import hashlib
import json
import os

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

PASSWORD = "correct horse battery"
ITERATIONS = 100_000
ASSOCIATED_DATA = b"zentoka-backup-v1"

snapshot = {
    "version": 1,
    "createdAt": "2024-05-01T12:00:00Z",
    "accounts": [
        {
            "id": "6F1C2B4A-3D5E-4F60-8A7B-9C0D1E2F3A4B",
            "issuer": "Café",
            "accountName": "bob@example.com",
            "secret": base64.b64encode(b"12345678901234567890").decode(),
            "kind": "totp",
            "algorithm": "SHA1",
            "digits": 6,
            "period": 30,
            "counter": 0,
            "isFavorite": True,
            "sortOrder": 0,
            "note": "line\nbreak",
            "colorKey": "teal",
            "groupID": "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9",
            "iconDomain": "example.com",
            "createdAt": "2024-01-01T00:00:00Z",
            "updatedAt": "2024-04-01T09:00:00+09:00",
            "futureKey": {"ignored": True},
        },
        {
            "id": "11111111-2222-4333-8444-555555555555",
            "issuer": "",
            "accountName": "counter",
            "secret": base64.b64encode(bytes(range(10))).decode(),
            "kind": "hotp",
            "algorithm": "SHA512",
            "digits": 8,
            "period": 30,
            "counter": 18446744073709551615,
            "isFavorite": False,
            "sortOrder": 1,
            "note": "",
            "colorKey": "red",
            "groupID": None,
            "iconDomain": "",
            "createdAt": "2023-11-14T22:13:20Z",
            "updatedAt": None,
            "icon": None,
        },
    ],
    "groups": [
        {"id": "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9", "name": "", "builtInKey": "personal",
         "symbol": "person", "colorKey": "green", "sortOrder": 0},
        {"id": "99999999-8888-4777-8666-555555555555", "name": "Clients", "symbol": "folder",
         "colorKey": "orange", "sortOrder": 1},
    ],
}

salt = bytes.fromhex("00112233445566778899aabbccddeeff")
key = hashlib.pbkdf2_hmac("sha256", PASSWORD.encode(), salt, ITERATIONS, 32)
nonce = bytes.fromhex("0102030405060708090a0b0c")
plain = json.dumps(snapshot, ensure_ascii=False, separators=(",", ":")).encode()
sealed = nonce + AESGCM(key).encrypt(nonce, plain, ASSOCIATED_DATA)

envelope = {
    "format": "zentoka-backup",
    "version": 1,
    "kdf": {"name": "PBKDF2-HMAC-SHA256", "iterations": ITERATIONS,
            "salt": base64.b64encode(salt).decode()},
    "cipher": "AES-256-GCM",
    "sealed": base64.b64encode(sealed).decode(),
}
with open(os.path.join(os.path.dirname(__file__) or ".", "backup_envelope.json"), "w") as f:
    f.write(json.dumps(envelope, separators=(",", ":")))
