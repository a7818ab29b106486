#!/usr/bin/python3
"""A local SMTP server for the demo and the end-to-end tests (aiosmtpd).

STARTTLS with the given certificate, AUTH LOGIN required (and only after
TLS), one account. Every accepted message is kept in OUTDIR as N.eml with
N.json beside it (envelope sender and recipients). Prints "PORT <n>" when it
is ready, then serves until it is terminated.

usage: demo-smtp-server.py OUTDIR CERT KEY USER PASSWORD
"""
import json
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Keeper:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        base = os.path.join(self.outdir, str(n))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos}, f)
        return "250 Message accepted for delivery"


class Account:
    def __init__(self, user, password):
        self.user, self.password = user.encode(), password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        # handled=False: aiosmtpd answers a failure with 535 itself, where
        # a bare failure left the client waiting for a reply.
        return AuthResult(success=ok, handled=False)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    outdir, cert, key, user, password = sys.argv[1:6]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    port = free_port()
    controller = Controller(Keeper(outdir), hostname="127.0.0.1", port=port, server_hostname="localhost",
                            tls_context=context, require_starttls=True, auth_required=True,
                            auth_require_tls=True, authenticator=Account(user, password),
                            data_size_limit=None)  # the attachment benchmark sends 200 MiB
    controller.start()
    print("PORT", port, flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
