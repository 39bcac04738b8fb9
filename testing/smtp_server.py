#!/usr/bin/python3
"""A small real SMTP submission server for the tests, on aiosmtpd.

Two listeners on 127.0.0.1: implicit TLS and STARTTLS (required before
anything else), both with AUTH PLAIN and LOGIN against one user, and
authentication required before MAIL. Each received message is written to
--spool as <n>.eml (the bytes after dot-unstuffing, exactly as received)
with <n>.json holding the envelope; the files appear by rename, so a reader
never sees half a message. --refusals names a JSON file mapping recipient
addresses to 451 or 550, read again at every RCPT: those recipients are
answered with that code; --sender-refusals does the same for MAIL FROM with
451 or 553. Ports are chosen by the system; once both listen
the script prints "READY <tls-port> <starttls-port>" on standard output.
"""

import argparse
import asyncio
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


REFUSALS = {
    451: "451 4.2.1 Mailbox busy, try again later",
    550: "550 5.1.1 No such mailbox",
    553: "553 5.7.1 Sender address rejected: not owned by user",
}


def read_refusals(path):
    try:
        with open(path) as f:
            return {k.lower(): v for k, v in json.load(f).items()}
    except FileNotFoundError:
        return {}


class Spool:
    def __init__(self, folder, refusals_file, sender_refusals_file):
        self.folder = folder
        self.refusals_file = refusals_file
        self.sender_refusals_file = sender_refusals_file
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        code = read_refusals(self.sender_refusals_file).get(address.lower())
        if code is not None:
            return REFUSALS[code]
        return MISSING

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        code = read_refusals(self.refusals_file).get(address.lower())
        if code is not None:
            return REFUSALS[code]
        return MISSING  # accepted as the server would by itself

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%06d" % self.count)
        envelope_json = json.dumps({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                                    "mechanism": getattr(session, "mechanism", None)})
        # The envelope first: the test waits for the .eml and then reads both.
        for suffix, data in ((".json", envelope_json.encode()), (".eml", envelope.original_content)):
            with open(base + suffix + ".tmp", "wb") as f:
                f.write(data)
            os.rename(base + suffix + ".tmp", base + suffix)
        return "250 2.0.0 Ok: queued"


def authenticator_for(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (
            isinstance(auth_data, LoginPassword)
            and auth_data.login == user.encode()
            and auth_data.password == password.encode()
        )
        if ok:
            session.mechanism = mechanism
        return AuthResult(success=ok, handled=False)

    return authenticate


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--spool", required=True)
    p.add_argument("--self-cert", required=True)
    p.add_argument("--self-key", required=True)
    p.add_argument("--ca-cert", required=True)
    p.add_argument("--ca-key", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--refusals", required=True)
    p.add_argument("--sender-refusals", required=True)
    p.add_argument("--mechanisms", default="PLAIN,LOGIN",
                   help="the AUTH mechanisms to offer, comma-separated")
    a = p.parse_args()

    # Like the Dovecot fixture: "localhost" (SNI) gets the certificate the
    # test CA signed, a connection to 127.0.0.1 (no SNI) the self-signed one.
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(a.self_cert, a.self_key)
    ca_signed = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ca_signed.load_cert_chain(a.ca_cert, a.ca_key)

    def pick_certificate(sslobj, server_name, context):
        if server_name == "localhost":
            sslobj.context = ca_signed

    tls.sni_callback = pick_certificate
    spool = Spool(a.spool, a.refusals, a.sender_refusals)
    auth = authenticator_for(a.user, a.password)
    loop = asyncio.get_running_loop()
    offered = set(a.mechanisms.split(","))
    excluded = [m for m in ("PLAIN", "LOGIN") if m not in offered]

    def implicit():
        # TLS from the first byte, so AUTH is offered right after EHLO.
        return SMTP(spool, hostname="localhost", authenticator=auth, auth_required=True,
                    auth_require_tls=False, auth_exclude_mechanism=excluded)

    def starttls():
        return SMTP(spool, hostname="localhost", authenticator=auth, auth_required=True,
                    auth_require_tls=True, tls_context=tls, require_starttls=True,
                    auth_exclude_mechanism=excluded)

    s1 = await loop.create_server(implicit, "127.0.0.1", 0, ssl=tls)
    s2 = await loop.create_server(starttls, "127.0.0.1", 0)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    print("READY %d %d" % (s1.sockets[0].getsockname()[1], s2.sockets[0].getsockname()[1]),
          flush=True)
    await stop.wait()
    s1.close()
    s2.close()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
