#!/usr/bin/python3
"""SMTP relay for the feedback tests: aiosmtpd with implicit TLS (SMTPS,
RFC 8314) and AUTH. Run inside a test namespace only.

  feedback_smtp.py HOST PORT CERT KEY USER PASSWORD OUT

Prints "ready" once it listens. Every accepted message is read with
Python's email package and appended to OUT as one JSON line: the
envelope, the header names in order, the decoded headers, the longest raw
line, and each part of the multipart body with its content type, file
name, transfer encoding and decoded bytes (base64).
"""
import base64
import email
import email.policy
import json
import ssl
import sys
import time
import traceback

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Handler:
    def __init__(self, out):
        self.out = out

    async def handle_DATA(self, server, session, envelope):
        try:
            self.record(envelope)
        except Exception:
            traceback.print_exc(file=sys.stdout)
            sys.stdout.flush()
            return "554 reader failed"
        return "250 OK"

    def record(self, envelope):
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        headers = {}
        for name in ("From", "Reply-To", "To", "Subject", "Date", "Message-ID", "MIME-Version"):
            if msg[name] is not None:
                headers[name] = str(msg[name])
        parts = []
        for part in msg.iter_parts():
            data = part.get_payload(decode=True) or b""
            parts.append({
                "type": part.get_content_type(),
                "contentType": part["Content-Type"] and str(part["Content-Type"]),
                "charset": part.get_content_charset(),
                "filename": part.get_filename(),
                "disposition": part.get_content_disposition(),
                "encoding": part["Content-Transfer-Encoding"] and str(part["Content-Transfer-Encoding"]),
                "data": base64.b64encode(data).decode(),
            })
        lines = raw.split(b"\r\n")
        record = {
            "mailFrom": envelope.mail_from,
            "rcptTos": envelope.rcpt_tos,
            "headerNames": list(msg.keys()),
            "headers": headers,
            "defects": [str(d) for d in msg.defects],
            "longestLine": max(len(l) for l in lines),
            "bareLf": b"\n" in raw.replace(b"\r\n", b""),
            "multipart": msg.get_content_type(),
            "parts": parts,
        }
        with open(self.out, "a") as f:
            f.write(json.dumps(record) + "\n")


def main():
    host, port, cert, key, user, password, out = sys.argv[1:8]

    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user \
                and auth_data.password.decode() == password:
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    controller = Controller(Handler(out), hostname=host, port=int(port), ssl_context=ctx,
                            authenticator=authenticator, auth_required=True, auth_require_tls=False)
    controller.start()
    print("ready", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
