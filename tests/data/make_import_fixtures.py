#!/usr/bin/env python3
"""Writes the import fixtures with tools independent of ours (hashlib, cryptography).

Run from anywhere: python3 tests/data/make_import_fixtures.py
The output is deterministic (fixed salts, nonces and keys), so re-running it changes nothing.
With --vector it also prints an scrypt value computed by the pure-Python scrypt below, for a
parameter set (N = 65536, r = 1) that OpenSSL refuses.
"""

import base64
import hashlib
import json
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = os.path.dirname(os.path.abspath(__file__))

AEGIS_PASSWORD = b"correct horse"
TWOFAS_PASSWORD = b"battery staple"


def fixed(label, size):
    """Deterministic bytes for salts, nonces and keys."""
    out = b""
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{label}/{counter}".encode()).digest()
        counter += 1
    return out[:size]


def write(name, text):
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
        f.write(text)


AEGIS_ENTRIES = [
    {"type": "totp", "uuid": "1", "name": "alice@example.com", "issuer": "Example", "note": "",
     "icon": None, "info": {"secret": "JBSWY3DPEHPK3PXP", "algo": "SHA1", "digits": 6, "period": 30}},
    {"type": "hotp", "uuid": "2", "name": "bob", "issuer": "Counter Co", "note": "",
     "icon": None, "info": {"secret": "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "algo": "SHA256", "digits": 8,
                            "counter": 7}},
    {"type": "steam", "uuid": "3", "name": "gamer", "issuer": "Steam", "note": "",
     "icon": None, "info": {"secret": "JBSWY3DPEHPK3PXP", "algo": "SHA1", "digits": 5, "period": 30}},
]


def aegis_fixtures():
    vault = {"version": 2, "entries": AEGIS_ENTRIES}
    write("aegis_plain.json", json.dumps(
        {"version": 1, "header": {"slots": None, "params": None}, "db": vault}, indent=2) + "\n")

    master = fixed("aegis master key", 32)
    db_nonce = fixed("aegis db nonce", 12)
    sealed_db = AESGCM(master).encrypt(db_nonce, json.dumps(vault).encode(), None)

    salt = fixed("aegis slot salt", 32)
    n, r, p = 32768, 8, 1
    slot_key = hashlib.scrypt(AEGIS_PASSWORD, salt=salt, n=n, r=r, p=p, maxmem=64 * 1024 * 1024, dklen=32)
    slot_nonce = fixed("aegis slot nonce", 12)
    sealed_master = AESGCM(slot_key).encrypt(slot_nonce, master, None)

    header = {
        "slots": [
            # A biometric slot first: not a password slot, so it is passed over.
            {"type": 2, "uuid": "b", "key": fixed("bio key", 48).hex(),
             "key_params": {"nonce": fixed("bio nonce", 12).hex(), "tag": fixed("bio tag", 16).hex()}},
            {"type": 1, "uuid": "p", "key": sealed_master[:-16].hex(),
             "key_params": {"nonce": slot_nonce.hex(), "tag": sealed_master[-16:].hex()},
             "n": n, "r": r, "p": p, "salt": salt.hex(), "repaired": True},
        ],
        "params": {"nonce": db_nonce.hex(), "tag": sealed_db[-16:].hex()},
    }
    write("aegis_encrypted.json", json.dumps(
        {"version": 1, "header": header, "db": base64.b64encode(sealed_db[:-16]).decode()}, indent=2) + "\n")


TWOFAS_SERVICES = [
    {"name": "Example", "secret": "JBSWY3DPEHPK3PXP",
     "otp": {"account": "alice@example.com", "issuer": "Example", "digits": 6, "period": 30,
             "algorithm": "SHA1", "tokenType": "TOTP"}},
    {"name": "Linked", "secret": "",
     "otp": {"link": "otpauth://totp/carol?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=7"}},
]


def two_fas_fixtures():
    write("twofas_plain.2fas", json.dumps(
        {"schemaVersion": 4, "services": TWOFAS_SERVICES, "groups": []}, indent=2) + "\n")
    salt = fixed("2fas salt", 256)
    nonce = fixed("2fas nonce", 12)
    key = hashlib.pbkdf2_hmac("sha256", TWOFAS_PASSWORD, salt, 10000, 32)
    sealed = AESGCM(key).encrypt(nonce, json.dumps(TWOFAS_SERVICES).encode(), None)
    joined = ":".join(base64.b64encode(part).decode() for part in (sealed, salt, nonce))
    write("twofas_encrypted.2fas", json.dumps(
        {"schemaVersion": 4, "services": [], "servicesEncrypted": joined, "reference": "x"}, indent=2) + "\n")


# Passwords that a header carries only percent-encoded, and one holding a literal escape, which
# a reader that decodes twice gets wrong.
HEADER_PASSWORDS = {
    "twofas_password_latin.2fas": "pässwort",
    "twofas_password_cyrillic.2fas": "пароль",
    "twofas_password_percent.2fas": "100%41",
}


def header_password_fixtures():
    for name, password in HEADER_PASSWORDS.items():
        salt = fixed(f"{name} salt", 256)
        nonce = fixed(f"{name} nonce", 12)
        key = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, 10000, 32)
        sealed = AESGCM(key).encrypt(nonce, json.dumps(TWOFAS_SERVICES[:1]).encode(), None)
        joined = ":".join(base64.b64encode(part).decode() for part in (sealed, salt, nonce))
        write(name, json.dumps({"schemaVersion": 4, "services": [], "servicesEncrypted": joined,
                                "reference": "x"}, indent=2) + "\n")


def fuzz_seeds():
    """Small protected exports for the password fuzzer (password "fuzz", cheap scrypt)."""
    out = os.path.join(HERE, "..", "..", "fuzz", "corpus", "import_password")
    os.makedirs(out, exist_ok=True)
    password = b"fuzz"
    vault = {"version": 2, "entries": AEGIS_ENTRIES[:2]}
    master = fixed("fuzz master", 32)
    db_nonce = fixed("fuzz db nonce", 12)
    sealed_db = AESGCM(master).encrypt(db_nonce, json.dumps(vault).encode(), None)
    salt = fixed("fuzz salt", 16)
    slot_key = hashlib.scrypt(password, salt=salt, n=16, r=8, p=1, dklen=32)
    slot_nonce = fixed("fuzz slot nonce", 12)
    sealed_master = AESGCM(slot_key).encrypt(slot_nonce, master, None)
    header = {"slots": [{"type": 1, "key": sealed_master[:-16].hex(),
                         "key_params": {"nonce": slot_nonce.hex(), "tag": sealed_master[-16:].hex()},
                         "n": 16, "r": 8, "p": 1, "salt": salt.hex()}],
              "params": {"nonce": db_nonce.hex(), "tag": sealed_db[-16:].hex()}}
    with open(os.path.join(out, "aegis.json"), "w") as f:
        json.dump({"header": header, "db": base64.b64encode(sealed_db[:-16]).decode()}, f)
    salt = fixed("fuzz 2fas salt", 16)
    nonce = fixed("fuzz 2fas nonce", 12)
    key = hashlib.pbkdf2_hmac("sha256", password, salt, 10000, 32)
    sealed = AESGCM(key).encrypt(nonce, json.dumps(TWOFAS_SERVICES).encode(), None)
    joined = ":".join(base64.b64encode(part).decode() for part in (sealed, salt, nonce))
    with open(os.path.join(out, "twofas.2fas"), "w") as f:
        json.dump({"services": [], "servicesEncrypted": joined}, f)


# --- A plain scrypt (RFC 7914), slow but independent of OpenSSL and libsodium.

def _rotl(v, c):
    return ((v << c) & 0xFFFFFFFF) | (v >> (32 - c))


def _salsa20_8(block):
    x = list(struct.unpack("<16I", block))
    b = list(x)
    for _ in range(4):
        for (a, c, d, e) in ((4, 0, 12, 7), (8, 4, 0, 9), (12, 8, 4, 13), (0, 12, 8, 18),
                             (9, 5, 1, 7), (13, 9, 5, 9), (1, 13, 9, 13), (5, 1, 13, 18),
                             (14, 10, 6, 7), (2, 14, 10, 9), (6, 2, 14, 13), (10, 6, 2, 18),
                             (3, 15, 11, 7), (7, 3, 15, 9), (11, 7, 3, 13), (15, 11, 7, 18),
                             (1, 0, 3, 7), (2, 1, 0, 9), (3, 2, 1, 13), (0, 3, 2, 18),
                             (6, 5, 4, 7), (7, 6, 5, 9), (4, 7, 6, 13), (5, 4, 7, 18),
                             (11, 10, 9, 7), (8, 11, 10, 9), (9, 8, 11, 13), (10, 9, 8, 18),
                             (12, 15, 14, 7), (13, 12, 15, 9), (14, 13, 12, 13), (15, 14, 13, 18)):
            b[a] ^= _rotl((b[c] + b[d]) & 0xFFFFFFFF, e)
    return struct.pack("<16I", *((x[i] + b[i]) & 0xFFFFFFFF for i in range(16)))


def _block_mix(block, r):
    x = block[-64:]
    ys = []
    for i in range(2 * r):
        x = _salsa20_8(bytes(a ^ b for a, b in zip(x, block[64 * i:64 * i + 64])))
        ys.append(x)
    return b"".join(ys[0::2] + ys[1::2])


def scrypt_reference(password, salt, n, r, p, dklen):
    b = hashlib.pbkdf2_hmac("sha256", password, salt, 1, p * 128 * r)
    out = b""
    for i in range(p):
        x = b[i * 128 * r:(i + 1) * 128 * r]
        v = []
        for _ in range(n):
            v.append(x)
            x = _block_mix(x, r)
        for _ in range(n):
            j = struct.unpack("<I", x[-64:-60])[0] % n
            x = _block_mix(bytes(a ^ c for a, c in zip(x, v[j])), r)
        out += x
    return hashlib.pbkdf2_hmac("sha256", password, out, 1, dklen)


def main():
    if "--vector" in sys.argv:
        # The reference must agree with OpenSSL where both work.
        assert scrypt_reference(b"password", b"NaCl", 16, 1, 1, 32) == hashlib.scrypt(
            b"password", salt=b"NaCl", n=16, r=1, p=1, dklen=32)
        print(scrypt_reference(b"password", b"NaCl", 65536, 1, 1, 32).hex())
        return
    aegis_fixtures()
    two_fas_fixtures()
    header_password_fixtures()
    fuzz_seeds()


if __name__ == "__main__":
    main()
