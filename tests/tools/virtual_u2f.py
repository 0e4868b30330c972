"""A software FIDO U2F security key, for the sign-in tests.

It speaks the U2F HID protocol (CTAPHID framing of 64-byte reports, U2F raw messages inside
CTAPHID_MSG) over a Unix socket: zelko, given the socket's path in ZELKO_U2F_DEVICE_SOCKET,
drives it through libfido2 exactly as it drives a USB key. Each report arrives with its leading
report-ID byte (65 bytes) and leaves without it (64 bytes), as hidraw carries them.

Register and authenticate use real P-256 key pairs: a register answer is the raw U2F
registration response (the fake Google keeps the public key and key handle from it); an
authenticate answer is signed with the private key of the handle. The first authenticate of
each request answers "conditions not satisfied" (the key waits for a touch), the next one signs.

    with VirtualU2F(directory) as key:
        google.register_key(user, key.register(app_id))
        env = {"ZELKO_U2F_DEVICE_SOCKET": key.socket_path}
        ... key.touches, key.signatures
"""

from __future__ import annotations

import hashlib
import os
import secrets
import socket
import struct
import threading
from datetime import datetime, timedelta, timezone

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

REPORT = 64
BROADCAST = 0xFFFFFFFF
CTAPHID_MSG = 0x83
CTAPHID_INIT = 0x86
CTAPHID_ERROR = 0xBF
SW_NO_ERROR = b"\x90\x00"
SW_CONDITIONS_NOT_SATISFIED = b"\x69\x85"
SW_WRONG_DATA = b"\x6a\x80"
SW_INS_NOT_SUPPORTED = b"\x6d\x00"


class VirtualU2F:
    def __init__(self, directory):
        self.socket_path = os.path.join(directory, "u2f.sock")
        self.lock = threading.Lock()
        self.keys = {}            # key handle -> (private key, app parameter)
        self.counter = 0
        self.touches = 0          # authenticate requests answered "touch me"
        self.signatures = 0
        self._waiting = set()
        self._next_cid = 0x01000000
        self._server = None
        self._threads = []
        self._stopping = False
        self._attestation = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "zelko test U2F key")])
        now = datetime.now(timezone.utc)
        self._certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                             .public_key(self._attestation.public_key()).serial_number(x509.random_serial_number())
                             .not_valid_before(now - timedelta(minutes=1)).not_valid_after(now + timedelta(days=1))
                             .sign(self._attestation, hashes.SHA256()))

    # -- U2F raw messages ----------------------------------------------------------------------

    def register(self, app_id: str, challenge: bytes | None = None) -> bytes:
        """Registers a new key for the app ID through the device's own register command."""
        challenge = challenge or secrets.token_bytes(32)
        data = challenge + hashlib.sha256(app_id.encode()).digest()
        answer = self.apdu(bytes([0, 0x01, 0, 0, 0]) + struct.pack(">H", len(data)) + data + b"\x00\x00")
        assert answer[-2:] == SW_NO_ERROR, answer[-2:].hex()
        return answer[:-2]

    def apdu(self, message: bytes) -> bytes:
        ins, p1 = message[1], message[2]
        if message[4] == 0 and len(message) >= 7:
            length = struct.unpack(">H", message[5:7])[0]
            data = message[7:7 + length]
        else:
            data = message[5:5 + message[4]] if len(message) > 4 else b""
        with self.lock:
            if ins == 0x03:
                return b"U2F_V2" + SW_NO_ERROR
            if ins == 0x01:
                return self._register(data[:32], data[32:64])
            if ins == 0x02:
                return self._authenticate(p1, data)
        return SW_INS_NOT_SUPPORTED

    def _register(self, challenge, app):
        key = ec.generate_private_key(ec.SECP256R1())
        handle = secrets.token_bytes(48)
        self.keys[handle] = (key, app)
        public = key.public_key().public_bytes(serialization.Encoding.X962,
                                               serialization.PublicFormat.UncompressedPoint)
        signed = b"\x00" + app + challenge + handle + public
        signature = self._attestation.sign(signed, ec.ECDSA(hashes.SHA256()))
        certificate = self._certificate.public_bytes(serialization.Encoding.DER)
        return b"\x05" + public + bytes([len(handle)]) + handle + certificate + signature + SW_NO_ERROR

    def _authenticate(self, control, data):
        challenge, app = data[:32], data[32:64]
        handle = data[65:65 + data[64]]
        entry = self.keys.get(handle)
        if entry is None or entry[1] != app:
            return SW_WRONG_DATA
        if control == 0x07:
            return SW_CONDITIONS_NOT_SATISFIED
        request = (handle, challenge)
        if request not in self._waiting:
            self._waiting.add(request)
            self.touches += 1
            return SW_CONDITIONS_NOT_SATISFIED
        self._waiting.discard(request)
        self.counter += 1
        counter = struct.pack(">I", self.counter)
        signature = entry[0].sign(app + b"\x01" + counter + challenge, ec.ECDSA(hashes.SHA256()))
        self.signatures += 1
        return b"\x01" + counter + signature + SW_NO_ERROR

    # -- CTAPHID over the socket -----------------------------------------------------------------

    def start(self):
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(self.socket_path)
        self._server.listen(4)
        thread = threading.Thread(target=self._accept, daemon=True)
        thread.start()
        self._threads.append(thread)
        return self

    def stop(self):
        self._stopping = True
        if self._server is not None:
            try:
                self._server.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._server.close()
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _accept(self):
        while not self._stopping:
            try:
                conn, _ = self._server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _read_report(conn):
        data = b""
        while len(data) < REPORT + 1:
            chunk = conn.recv(REPORT + 1 - len(data))
            if not chunk:
                return None
            data += chunk
        return data[1:]

    @staticmethod
    def _send(conn, cid, cmd, payload):
        first = struct.pack(">IBH", cid, cmd, len(payload)) + payload[:REPORT - 7]
        conn.sendall(first.ljust(REPORT, b"\x00"))
        rest, seq = payload[REPORT - 7:], 0
        while rest:
            conn.sendall((struct.pack(">IB", cid, seq) + rest[:REPORT - 5]).ljust(REPORT, b"\x00"))
            rest, seq = rest[REPORT - 5:], seq + 1

    def _serve(self, conn):
        with conn:
            while True:
                report = self._read_report(conn)
                if report is None:
                    return
                cid, cmd, length = struct.unpack(">IBH", report[:7])
                payload = report[7:7 + length]
                while len(payload) < length:
                    more = self._read_report(conn)
                    if more is None:
                        return
                    payload += more[5:5 + length - len(payload)]
                if cmd == CTAPHID_INIT:
                    with self.lock:
                        new_cid = self._next_cid
                        self._next_cid += 1
                    # nonce, channel, CTAPHID version 2, device version 1.0.0, no CBOR: U2F only.
                    self._send(conn, cid, CTAPHID_INIT, payload[:8] + struct.pack(">IBBBBB", new_cid, 2, 1, 0, 0, 0))
                elif cmd == CTAPHID_MSG and cid != BROADCAST:
                    self._send(conn, cid, CTAPHID_MSG, self.apdu(payload))
                else:
                    self._send(conn, cid, CTAPHID_ERROR, b"\x01")
