#!/usr/bin/env python3
"""A loopback account server for the cloud account tests.

It speaks the seventeen "/auth/" endpoints over HTTPS with strict request
checks (exact keys and types, "deviceId" never null, the JSON content type,
the bearer token, the client's user agent; anything else is 400), keeps
accounts, tokens, devices, a subscription and an opaque vault in memory,
and logs every request raw. "/__test/" controls it: token expiry and
revocation, the subscription, how vault versions move, one-shot faults, the
request log, the stored vault, and opening that vault with a data key.
Prints "READY <port>" once it listens.
"""

import argparse
import base64
import hashlib
import http.server
import json
import random
import secrets
import ssl
import sys
import threading
import time
import urllib.parse

USER_AGENT = "ostrakon/0.3.9"
DEFAULT_PARAMS = {"mCost": 65536, "tCost": 3, "pCost": 4}
VAULT_LABEL = b"ostrakon/vault/v1"


class BadRequest(Exception):
    pass


class Refusal(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def strict_object(pairs):
    seen = set()
    for k, _ in pairs:
        if k in seen:
            raise BadRequest("duplicate key %s" % k)
        seen.add(k)
    return dict(pairs)


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def check_params(p, key):
    if not isinstance(p, dict) or list(p.keys()) != ["mCost", "tCost", "pCost"]:
        raise BadRequest("%s: keys" % key)
    for k, v in p.items():
        if type(v) is not int or v < 0 or v > 0xFFFFFFFF:
            raise BadRequest("%s.%s: type" % (key, k))


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.accounts = {}
        self.access = {}  # token -> {"email", "device", "expired"}
        self.refresh = {}  # token -> {"email", "device", "revoked"}
        self.versions = "increasing"
        self.random = random.Random(7)
        self.issued = set()
        self.counter = 0
        self.faults = []
        self.gates = {}  # name -> {"open": Event, "waiting": int}
        self.log = []

    def next_version(self, current):
        while True:
            if self.versions == "increasing":
                v = max(self.issued | {0}) + 1
            elif self.versions == "decreasing":
                v = 1000000 - len(self.issued)
            else:
                v = self.random.randint(-(2 ** 62), 2 ** 62)
            if v != 0 and v not in self.issued:
                self.issued.add(v)
                return v

    def new_session(self, email, device):
        access = "at-" + secrets.token_hex(16)
        refresh = "rt-" + secrets.token_hex(16)
        self.access[access] = {"email": email, "device": device, "expired": False}
        self.refresh[refresh] = {"email": email, "device": device, "revoked": False}
        return access, refresh

    def drop_device_tokens(self, email, device):
        for t in self.access.values():
            if t["email"] == email and t["device"] == device:
                t["expired"] = True
        for t in self.refresh.values():
            if t["email"] == email and t["device"] == device:
                t["revoked"] = True


def fake_salt(email):
    return base64.b64encode(hashlib.sha256(b"salt:" + email.encode()).digest()[:16]).decode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    opts = ap.parse_args()
    st = State()

    # Endpoints: (method, path) -> (auth, body keys or None, handler name).
    # Body keys map a key to its JSON type; "?" marks an optional key.
    S = str
    ROUTES = {
        ("POST", "/auth/prelogin"): (False, {"email": S}, "prelogin"),
        ("POST", "/auth/login"): (
            False,
            {"email": S, "authHash": S, "deviceName": S, "platform": S, "deviceId?": S},
            "login",
        ),
        ("POST", "/auth/register"): (
            False,
            {
                "email": S,
                "currency": S,
                "kdfSalt": S,
                "kdfParams": dict,
                "authHash": S,
                "wrappedEncKeyMaster": S,
                "recoverySalt": S,
                "wrappedEncKeyRecovery": S,
                "recoveryAuthHash": S,
            },
            "register",
        ),
        ("POST", "/auth/refresh"): (False, {"refreshToken": S}, "refresh"),
        ("POST", "/auth/logout"): (True, None, "logout"),
        ("GET", "/auth/vault"): (True, None, "get_vault"),
        ("PUT", "/auth/vault"): (
            True,
            {"expectedVersion": int, "ciphertext": S, "nonce": S},
            "put_vault",
        ),
        ("GET", "/auth/vault/meta"): (True, None, "vault_meta"),
        ("GET", "/auth/devices"): (True, None, "devices"),
        ("DELETE", "/auth/account"): (True, {"authHash": S}, "delete_account"),
        ("POST", "/auth/change-password"): (
            True,
            {
                "newAuthHash": S,
                "newKdfSalt": S,
                "newKdfParams": dict,
                "newWrappedEncKeyMaster": S,
            },
            "change_password",
        ),
        ("POST", "/auth/recover-init"): (False, {"email": S}, "recover_init"),
        ("POST", "/auth/recover-complete"): (
            False,
            {
                "email": S,
                "recoveryAuthHash": S,
                "newAuthHash": S,
                "newKdfSalt": S,
                "newKdfParams": dict,
                "newWrappedEncKeyMaster": S,
            },
            "recover_complete",
        ),
        ("GET", "/auth/subscription"): (True, None, "subscription"),
        ("POST", "/auth/subscription/cancel"): (True, None, "cancel"),
        ("POST", "/auth/subscription/resume"): (True, None, "resume"),
    }
    ORDER = {
        "login": ["email", "authHash", "deviceName", "platform", "deviceId"],
        "register": [
            "email", "currency", "kdfSalt", "kdfParams", "authHash", "wrappedEncKeyMaster",
            "recoverySalt", "wrappedEncKeyRecovery", "recoveryAuthHash",
        ],
        "put_vault": ["expectedVersion", "ciphertext", "nonce"],
        "change_password": ["newAuthHash", "newKdfSalt", "newKdfParams", "newWrappedEncKeyMaster"],
        "recover_complete": [
            "email", "recoveryAuthHash", "newAuthHash", "newKdfSalt", "newKdfParams",
            "newWrappedEncKeyMaster",
        ],
    }

    def check_body(spec, raw, headers, name):
        if spec is None:
            if raw:
                raise BadRequest("unexpected body")
            return None
        ctype = headers.get("Content-Type", "")
        if ctype.split(";")[0].strip() != "application/json":
            raise BadRequest("content type")
        try:
            body = json.loads(raw.decode("utf-8"), object_pairs_hook=strict_object)
        except (ValueError, UnicodeDecodeError) as e:
            raise BadRequest("json: %s" % e)
        if not isinstance(body, dict):
            raise BadRequest("not an object")
        allowed = {k.rstrip("?"): (t, k.endswith("?")) for k, t in spec.items()}
        for k in body:
            if k not in allowed:
                raise BadRequest("unknown key %s" % k)
        for k, (t, optional) in allowed.items():
            if k not in body:
                if optional:
                    continue
                raise BadRequest("missing key %s" % k)
            v = body[k]
            if t is int:
                if type(v) is not int:
                    raise BadRequest("%s: type" % k)
            elif not isinstance(v, t) or isinstance(v, bool):
                raise BadRequest("%s: type" % k)
        if name in ORDER:
            want = [k for k in ORDER[name] if k in body]
            if list(body.keys()) != want:
                raise BadRequest("key order")
        for k in ("kdfParams", "newKdfParams"):
            if k in body:
                check_params(body[k], k)
        return body

    def account_of(token_info):
        acc = st.accounts.get(token_info["email"])
        if acc is None:
            raise Refusal(401, "account gone")
        return acc

    def subscription_of(acc):
        return acc["subscription"]

    def device_record(acc, dev):
        return {k: dev[k] for k in ("id", "name", "platform", "createdAt", "lastSeenAt")}

    def login_reply(acc, email, device):
        access, refresh = st.new_session(email, device)
        return {
            "accessToken": access,
            "refreshToken": refresh,
            "deviceId": device,
            "wrappedEncKeyMaster": acc["wrappedEncKeyMaster"],
            "kdfSalt": acc["kdfSalt"],
            "kdfParams": acc["kdfParams"],
        }

    def add_device(acc, name, platform, wanted):
        if wanted is not None and wanted in acc["devices"]:
            dev = acc["devices"][wanted]
            dev["name"] = name
            dev["platform"] = platform
            dev["lastSeenAt"] = now_text()
            return wanted
        st.counter += 1
        dev_id = "dev-%d-%s" % (st.counter, secrets.token_hex(4))
        acc["devices"][dev_id] = {
            "id": dev_id,
            "name": name,
            "platform": platform,
            "createdAt": now_text(),
            "lastSeenAt": now_text(),
        }
        return dev_id

    def handle(name, body, token, segment):
        if name == "prelogin":
            acc = st.accounts.get(body["email"])
            if acc is None:
                return 200, {"kdfSalt": fake_salt(body["email"]), "kdfParams": DEFAULT_PARAMS}
            return 200, {"kdfSalt": acc["kdfSalt"], "kdfParams": acc["kdfParams"]}
        if name == "login":
            acc = st.accounts.get(body["email"])
            if acc is None or not secrets.compare_digest(acc["authHash"], body["authHash"]):
                raise Refusal(401, "invalid credentials")
            dev = add_device(acc, body["deviceName"], body["platform"], body.get("deviceId"))
            return 200, login_reply(acc, body["email"], dev)
        if name == "register":
            if body["email"] in st.accounts:
                raise Refusal(409, "email already registered")
            acc = {k: body[k] for k in body}
            acc["devices"] = {}
            acc["vault"] = None
            acc["subscription"] = {
                "plan": "beta",
                "status": "active",
                "isBeta": True,
                "priceCents": 0,
                "currency": body["currency"],
                "currentPeriodEnd": "2031-01-01T00:00:00Z",
                "cancelAtPeriodEnd": False,
            }
            st.accounts[body["email"]] = acc
            return 201, None
        if name == "refresh":
            info = st.refresh.get(body["refreshToken"])
            if info is None or info["revoked"] or info["email"] not in st.accounts:
                raise Refusal(401, "invalid refresh token")
            access = "at-" + secrets.token_hex(16)
            st.access[access] = {"email": info["email"], "device": info["device"],
                                 "expired": False}
            return 200, {"accessToken": access}
        if name == "recover_init":
            acc = st.accounts.get(body["email"])
            if acc is None:
                raise Refusal(404, "no such account")
            return 200, {"recoverySalt": acc["recoverySalt"],
                         "wrappedEncKeyRecovery": acc["wrappedEncKeyRecovery"]}
        if name == "recover_complete":
            acc = st.accounts.get(body["email"])
            if acc is None:
                raise Refusal(404, "no such account")
            if not secrets.compare_digest(acc["recoveryAuthHash"], body["recoveryAuthHash"]):
                raise Refusal(403, "wrong recovery code")
            acc["authHash"] = body["newAuthHash"]
            acc["kdfSalt"] = body["newKdfSalt"]
            acc["kdfParams"] = body["newKdfParams"]
            acc["wrappedEncKeyMaster"] = body["newWrappedEncKeyMaster"]
            dev = add_device(acc, "", "", None)
            return 200, login_reply(acc, body["email"], dev)

        # Bearer endpoints.
        info = st.access.get(token or "")
        if info is None or info["expired"]:
            raise Refusal(401, "invalid access token")
        acc = account_of(info)
        email = info["email"]
        if info["device"] in acc["devices"]:
            acc["devices"][info["device"]]["lastSeenAt"] = now_text()
        if name == "logout":
            st.drop_device_tokens(email, info["device"])
            return 204, None
        if name == "get_vault":
            v = acc["vault"]
            if v is None:
                raise Refusal(404, "no vault")
            return 200, {"version": v["version"], "ciphertext": v["ciphertext"],
                         "nonce": v["nonce"]}
        if name == "vault_meta":
            v = acc["vault"]
            if v is None:
                raise Refusal(404, "no vault")
            return 200, {"version": v["version"], "updatedAt": v["updatedAt"]}
        if name == "put_vault":
            if acc["subscription"].get("status") not in ("active", "trialing"):
                raise Refusal(402, "subscription required")
            v = acc["vault"]
            current = v["version"] if v else 0
            if body["expectedVersion"] != current:
                if v is None:
                    raise Refusal(409, "stale version")
                return 409, {"version": v["version"], "ciphertext": v["ciphertext"],
                             "nonce": v["nonce"]}
            version = st.next_version(current)
            acc["vault"] = {"version": version, "ciphertext": body["ciphertext"],
                            "nonce": body["nonce"], "updatedAt": now_text()}
            return 200, {"version": version}
        if name == "devices":
            return 200, {"devices": [device_record(acc, d) for d in acc["devices"].values()]}
        if name == "revoke_device":
            if segment not in acc["devices"]:
                raise Refusal(404, "unknown device")
            del acc["devices"][segment]
            st.drop_device_tokens(email, segment)
            return 204, None
        if name == "delete_account":
            if not secrets.compare_digest(acc["authHash"], body["authHash"]):
                raise Refusal(403, "wrong password")
            del st.accounts[email]
            for t in st.access.values():
                if t["email"] == email:
                    t["expired"] = True
            for t in st.refresh.values():
                if t["email"] == email:
                    t["revoked"] = True
            return 204, None
        if name == "change_password":
            acc["authHash"] = body["newAuthHash"]
            acc["kdfSalt"] = body["newKdfSalt"]
            acc["kdfParams"] = body["newKdfParams"]
            acc["wrappedEncKeyMaster"] = body["newWrappedEncKeyMaster"]
            return 204, None
        if name == "subscription":
            return 200, subscription_of(acc)
        if name == "cancel":
            acc["subscription"]["cancelAtPeriodEnd"] = True
            return 200, subscription_of(acc)
        if name == "resume":
            acc["subscription"]["cancelAtPeriodEnd"] = False
            return 200, subscription_of(acc)
        raise Refusal(500, "unhandled")

    def control(path, body):
        """The /__test/ endpoints; answers (status, JSON value)."""
        if path == "/__test/log":
            return 200, [base64.b64encode(r).decode() for r in st.log]
        if path == "/__test/clear-log":
            st.log.clear()
            return 200, None
        if path == "/__test/expire-access":
            for t, info in st.access.items():
                if body.get("token") in (None, t):
                    info["expired"] = True
            return 200, None
        if path == "/__test/revoke-refresh":
            for t, info in st.refresh.items():
                if body.get("token") in (None, t):
                    info["revoked"] = True
            return 200, None
        if path == "/__test/subscription":
            acc = st.accounts[body["email"]]
            acc["subscription"] = body["subscription"]
            return 200, None
        if path == "/__test/versions":
            st.versions = body["mode"]
            return 200, None
        if path == "/__test/fault":
            st.faults.append(dict(body))
            if body.get("gate"):
                st.gates[body["gate"]] = {"open": threading.Event(), "waiting": 0}
            return 200, None
        if path == "/__test/open-gate":
            st.gates[body["gate"]]["open"].set()
            return 200, None
        if path == "/__test/gate":
            return 200, {"waiting": st.gates[body["gate"]]["waiting"]}
        if path == "/__test/clear-faults":
            st.faults.clear()
            return 200, None
        if path == "/__test/vault":
            acc = st.accounts.get(body["email"])
            return 200, (acc or {}).get("vault")
        if path == "/__test/account":
            acc = st.accounts.get(body["email"])
            if acc is None:
                return 200, None
            return 200, {k: v for k, v in acc.items() if k != "vault"}
        if path == "/__test/write-vault":
            # Another device's write: stored whatever version is current.
            acc = st.accounts[body["email"]]
            current = acc["vault"]["version"] if acc["vault"] else 0
            version = st.next_version(current)
            acc["vault"] = {"version": version, "ciphertext": body["ciphertext"],
                            "nonce": body["nonce"], "updatedAt": now_text()}
            return 200, {"version": version}
        if path == "/__test/open-vault":
            from cryptography.hazmat.primitives.ciphers.aead import AESGCM

            v = st.accounts[body["email"]]["vault"]
            key = base64.b64decode(body["keyB64"])
            nonce = base64.b64decode(v["nonce"])
            plain = AESGCM(key).decrypt(nonce, base64.b64decode(v["ciphertext"]), VAULT_LABEL)
            return 200, {"plaintext": plain.decode("utf-8"), "version": v["version"]}
        return 404, {"error": "unknown control"}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def read_body(self):
            n = int(self.headers.get("Content-Length", "0") or "0")
            return self.rfile.read(n) if n else b""

        def reply(self, status, value, raw=None, headers=None):
            if raw is None:
                raw = b"" if value is None else json.dumps(value).encode("utf-8")
            self.send_response_only(status)
            if raw or value is not None:
                self.send_header("Content-Type", "application/json")
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(raw)))
            self.end_headers()
            try:
                self.wfile.write(raw)
            except OSError:
                pass

        def take_fault(self, method, path):
            with st.lock:
                for f in st.faults:
                    if f.get("method", method) == method and f.get("path", path) == path:
                        if f.get("after", 0) > 0:
                            f["after"] -= 1
                            return None
                        f["count"] = f.get("count", 1) - 1
                        if f["count"] <= 0:
                            st.faults.remove(f)
                        return f
            return None

        def play_fault(self, f):
            if f.get("stall"):
                time.sleep(float(f["stall"]))
            if f.get("drop"):
                self.close_connection = True
                try:
                    self.connection.shutdown(2)
                except OSError:
                    pass
                return
            status = int(f.get("status", 200))
            headers = f.get("headers") or {}
            if "size" in f:
                size = int(f["size"])
                self.send_response_only(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(size))
                self.end_headers()
                chunk = b" " * 65536
                try:
                    left = size
                    while left > 0:
                        self.wfile.write(chunk[: min(left, len(chunk))])
                        left -= len(chunk)
                except OSError:
                    pass
                self.close_connection = True
                return
            raw = base64.b64decode(f.get("body_b64", ""))
            self.send_response_only(status)
            if "Content-Type" not in headers:
                self.send_header("Content-Type", f.get("content_type", "application/json"))
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(raw)))
            self.end_headers()
            try:
                self.wfile.write(raw)
            except OSError:
                pass

        def answer(self):
            method = self.command
            body_in = self.read_body()
            raw_path = self.path
            if raw_path.startswith("/__test/"):
                try:
                    body = json.loads(body_in or b"{}")
                    with st.lock:
                        status, value = control(raw_path.split("?")[0], body)
                except Exception as e:  # a broken control call is the test's fault
                    status, value = 500, {"error": repr(e)}
                self.reply(status, value)
                return

            raw = self.raw_requestline
            for k, v in self.headers.raw_items():
                raw += ("%s: %s\r\n" % (k, v)).encode("latin-1", "replace")
            raw += b"\r\n" + body_in
            with st.lock:
                st.log.append(raw)

            segment = None
            route_path = raw_path
            if raw_path.startswith("/auth/devices/"):
                rest = raw_path[len("/auth/devices/"):]
                route_path = "/auth/devices/{}"
                if "/" in rest or "?" in rest or "#" in rest or rest == "":
                    segment = None
                else:
                    segment = urllib.parse.unquote(rest)
            fault = self.take_fault(method, raw_path)
            if fault is not None and fault.get("gate"):
                # Held until the test opens the gate (or the stall runs
                # out), then answered as usual.
                with st.lock:
                    gate = st.gates[fault["gate"]]
                    gate["waiting"] += 1
                gate["open"].wait(float(fault.get("stall") or 20))
                with st.lock:
                    gate["waiting"] -= 1
                fault = None
            if fault is not None:
                self.play_fault(fault)
                return

            if route_path == "/auth/devices/{}":
                spec = (True, None, "revoke_device") if method == "DELETE" else None
                if segment is None:
                    spec = None
            else:
                spec = ROUTES.get((method, route_path))
            if spec is None:
                self.reply(404, {"error": "no route %s %s" % (method, raw_path)})
                return
            auth, keys, name = spec
            try:
                if self.headers.get("User-Agent") != USER_AGENT:
                    raise BadRequest("user agent")
                token = None
                authz = self.headers.get_all("Authorization") or []
                if auth:
                    if len(authz) != 1 or not authz[0].startswith("Bearer "):
                        raise Refusal(401, "missing bearer token")
                    token = authz[0][len("Bearer "):]
                elif authz:
                    raise BadRequest("unexpected authorization")
                body = check_body(keys, body_in, self.headers, name)
                with st.lock:
                    status, value = handle(name, body, token, segment)
                self.reply(status, value)
            except BadRequest as e:
                self.reply(400, {"error": "bad request: %s" % e})
            except Refusal as e:
                self.reply(e.status, {"error": e.message})

        do_GET = answer
        do_POST = answer
        do_PUT = answer
        do_DELETE = answer

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(opts.cert, opts.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("READY %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
