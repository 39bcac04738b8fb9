#!/usr/bin/python3
"""Second implementation of the cloud account's key scheme, on Debian's
python3-cryptography (OpenSSL) and python3-argon2 (libargon2), spelled from
scratch so that it checks ours rather than repeating it.

Without arguments: prints "name value" lines computed from fixed inputs
(bytes as lowercase hex, material as compact JSON). The C++ tests hold the
same table and compare both against this output and against our code.

With "check FILE": FILE is a JSON object made by our code (a registration,
the password and recovery code it was made with, a vault key and blob);
prints what this implementation unwraps and decrypts from it.

A missing module makes the script fail (exit status 1), never skip.
"""

import base64
import json
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF, HKDFExpand

# The labels, written out here on purpose rather than read from the C++ code.
AUTH_HASH = b"ostrakon/auth/v1"
PASSWORD_KEK = b"ostrakon/kek/pw1"
RECOVERY_KEK = b"ostrakon/kek/recov/1"
RECOVERY_AUTH = b"ostrakon/recovery-auth/v1"
PASSWORD_WRAP = b"ostrakon/wrap/pw/1"
RECOVERY_WRAP = b"ostrakon/wrap/recovery-code"
VAULT = b"ostrakon/vault/v1"
assert [len(x) for x in (AUTH_HASH, PASSWORD_KEK, RECOVERY_KEK, RECOVERY_AUTH,
                         PASSWORD_WRAP, RECOVERY_WRAP, VAULT)] == [16, 16, 20, 25, 18, 27, 17]

DEFAULT = (65536, 3, 4)  # m_cost KiB, t_cost, p_cost
SMALL = (64, 2, 2)


def argon2id(password: bytes, salt: bytes, params) -> bytes:
    m, t, p = params
    return hash_secret_raw(secret=password, salt=salt, time_cost=t, memory_cost=m,
                           parallelism=p, hash_len=32, type=Type.ID, version=19)


def expand(prk: bytes, info: bytes) -> bytes:
    return HKDFExpand(algorithm=hashes.SHA256(), length=32, info=info).derive(prk)


def extract_expand(salt: bytes, ikm: bytes, info: bytes) -> bytes:
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def seal(key: bytes, nonce: bytes, aad: bytes, plaintext: bytes) -> bytes:
    return nonce + AESGCM(key).encrypt(nonce, plaintext, aad)


def unseal(key: bytes, blob: bytes, aad: bytes) -> bytes:
    return AESGCM(key).decrypt(blob[:12], blob[12:], aad)


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def b64d(text: str) -> bytes:
    return base64.b64decode(text, validate=True)


def params_json(params):
    m, t, p = params
    return {"mCost": m, "tCost": t, "pCost": p}


def compact(obj) -> str:
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=True)


# Fixed inputs, mirrored in the C++ tests.
MASTER = bytes(range(32))
RECOVERY_SALT = bytes(range(0xA0, 0xB0))
RECOVERY_CODE = "0123-4567-89ab-cdef-0123-4567-89ab-cdef"
KEK = bytes([0x11]) * 32
DATA_KEY = bytes([0x22]) * 32
WRAP_NONCE = bytes([0x33]) * 12
VAULT_KEY = bytes([0x44]) * 32
VAULT_NONCE = bytes([0x55]) * 12
VAULT_PLAINTEXT = '{"theme":"dark","mutedAddresses":["ivan@example.ru"]}'.encode()
PASSWORD = "correct horse battery staple"
CYRILLIC_PASSWORD = "пароль-ёж"
ARGON_SALT = bytes(range(1, 17))
REG_PASSWORD = "пароль"
REG_PARAMS = (8192, 4, 1)  # the cheapest a server may send, so both sides unlock it
REG_KDF_SALT = bytes([0x01]) * 16
REG_RECOVERY_SALT = bytes([0x02]) * 16
REG_DATA_KEY = bytes(range(0x40, 0x60))
REG_CODE = "a0b1-c2d3-e4f5-0617-2839-4a5b-6c7d-8e9f"
REG_MASTER_NONCE = bytes([0x03]) * 12
REG_RECOVERY_NONCE = bytes([0x04]) * 12
REWRAP_PASSWORD = "новый пароль"
REWRAP_SALT = bytes([0x05]) * 16
REWRAP_NONCE = bytes([0x06]) * 12


def registration() -> dict:
    master = argon2id(REG_PASSWORD.encode(), REG_KDF_SALT, REG_PARAMS)
    code = REG_CODE.encode()
    return {
        "kdfSalt": b64(REG_KDF_SALT),
        "kdfParams": params_json(REG_PARAMS),
        "authHash": b64(expand(master, AUTH_HASH)),
        "wrappedEncKeyMaster": b64(seal(expand(master, PASSWORD_KEK), REG_MASTER_NONCE,
                                        PASSWORD_WRAP, REG_DATA_KEY)),
        "recoverySalt": b64(REG_RECOVERY_SALT),
        "wrappedEncKeyRecovery": b64(seal(extract_expand(REG_RECOVERY_SALT, code, RECOVERY_KEK),
                                          REG_RECOVERY_NONCE, RECOVERY_WRAP, REG_DATA_KEY)),
        "recoveryAuthHash": b64(extract_expand(REG_RECOVERY_SALT, code, RECOVERY_AUTH)),
    }


def rewrap() -> dict:
    master = argon2id(REWRAP_PASSWORD.encode(), REWRAP_SALT, REG_PARAMS)
    return {
        "newAuthHash": b64(expand(master, AUTH_HASH)),
        "newKdfSalt": b64(REWRAP_SALT),
        "newKdfParams": params_json(REG_PARAMS),
        "newWrappedEncKeyMaster": b64(seal(expand(master, PASSWORD_KEK), REWRAP_NONCE,
                                           PASSWORD_WRAP, REG_DATA_KEY)),
    }


def vectors():
    code = RECOVERY_CODE.encode()
    yield "auth_hash", expand(MASTER, AUTH_HASH).hex()
    yield "password_kek", expand(MASTER, PASSWORD_KEK).hex()
    yield "recovery_kek", extract_expand(RECOVERY_SALT, code, RECOVERY_KEK).hex()
    yield "recovery_auth_hash", extract_expand(RECOVERY_SALT, code, RECOVERY_AUTH).hex()
    yield "password_wrap", seal(KEK, WRAP_NONCE, PASSWORD_WRAP, DATA_KEY).hex()
    yield "recovery_wrap", seal(KEK, WRAP_NONCE, RECOVERY_WRAP, DATA_KEY).hex()
    yield "vault_blob", seal(VAULT_KEY, VAULT_NONCE, VAULT, VAULT_PLAINTEXT).hex()
    yield "argon2id_small", argon2id(PASSWORD.encode(), ARGON_SALT, SMALL).hex()
    yield "argon2id_small_cyrillic", argon2id(CYRILLIC_PASSWORD.encode(), ARGON_SALT, SMALL).hex()
    yield "argon2id_default", argon2id(PASSWORD.encode(), ARGON_SALT, DEFAULT).hex()
    yield "registration", compact(registration())
    yield "rewrap", compact(rewrap())


def check(path: str):
    with open(path, encoding="utf-8") as f:
        given = json.load(f)
    material = given["material"]
    params = (material["kdfParams"]["mCost"], material["kdfParams"]["tCost"],
              material["kdfParams"]["pCost"])
    master = argon2id(given["password"].encode(), b64d(material["kdfSalt"]), params)
    code = given["recoveryCode"].encode()
    recovery_salt = b64d(material["recoverySalt"])
    yield "auth_hash", b64(expand(master, AUTH_HASH))
    yield "enc_key_master", unseal(expand(master, PASSWORD_KEK),
                                   b64d(material["wrappedEncKeyMaster"]), PASSWORD_WRAP).hex()
    yield "recovery_auth_hash", b64(extract_expand(recovery_salt, code, RECOVERY_AUTH))
    yield "enc_key_recovery", unseal(extract_expand(recovery_salt, code, RECOVERY_KEK),
                                     b64d(material["wrappedEncKeyRecovery"]), RECOVERY_WRAP).hex()
    vault = given["vault"]
    blob = b64d(vault["nonce"]) + b64d(vault["ciphertext"])
    yield "vault_plaintext", unseal(bytes.fromhex(vault["keyHex"]), blob, VAULT).hex()


def main():
    lines = check(sys.argv[2]) if len(sys.argv) == 3 and sys.argv[1] == "check" else vectors()
    for name, value in lines:
        print(name, value)


if __name__ == "__main__":
    main()
