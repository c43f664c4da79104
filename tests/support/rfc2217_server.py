#!/usr/bin/python3
"""An RFC 2217 server on loopback, in front of a tty, built on pyserial's own protocol code.

Usage: rfc2217_server.py TTY [--late-ms MS] [--seconds S]

Prints the loopback port it listens on as its first line, then serves one client at a time
until it is ended (SIGTERM) or S seconds passed. Bytes from the tty reach the client MS
milliseconds after they came, as from a server that passes them on late (or a remote bus over
a slow network). A pseudo-terminal has no modem lines, so their getters answer fixed values
and their setters do nothing.
"""

import argparse
import collections
import signal
import socket
import sys
import threading
import time

import serial
import serial.rfc2217


class PtySerial(serial.Serial):
    """A serial port whose modem lines are fixed: a pty answers no modem-line ioctl."""

    @property
    def cts(self):
        return True

    @property
    def dsr(self):
        return True

    @property
    def ri(self):
        return False

    @property
    def cd(self):
        return True

    def _update_rts_state(self):
        pass

    def _update_dtr_state(self):
        pass

    def _update_break_state(self):
        pass


class Connection:
    """What the port manager writes to: the client's socket, one writer at a time."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass


def serve(sock, port, late_s, nodelay, until):
    if nodelay:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(0.05)
    connection = Connection(sock)
    manager = serial.rfc2217.PortManager(port, connection)
    alive = threading.Event()
    alive.set()

    def tty_to_client():
        held = collections.deque()
        while alive.is_set():
            data = port.read(port.in_waiting or 1)
            now = time.monotonic()
            if data:
                held.append((now + late_s, data))
            while held and held[0][0] <= now:
                connection.write(b"".join(manager.escape(held.popleft()[1])))

    reader = threading.Thread(target=tty_to_client, daemon=True)
    reader.start()
    last_lines = 0.0
    try:
        while time.monotonic() < until:
            try:
                data = sock.recv(4096)
            except socket.timeout:
                data = None
            except OSError:
                break
            if data == b"":
                break
            if data:
                port.write(b"".join(manager.filter(data)))
            if time.monotonic() - last_lines > 1.0:
                manager.check_modem_lines()
                last_lines = time.monotonic()
    finally:
        alive.clear()
        reader.join(1.0)
        sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tty")
    parser.add_argument("--late-ms", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=300.0)
    parser.add_argument("--nodelay", action="store_true")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    # The read time-out sets how soon a held byte goes out: 5 ms at most after it is due.
    port = PtySerial(args.tty, 9600, timeout=0.005)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(0.2)
    print(listener.getsockname()[1], flush=True)

    until = time.monotonic() + args.seconds
    while time.monotonic() < until:
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        port.reset_input_buffer()
        serve(sock, port, args.late_ms / 1000.0, args.nodelay, until)


if __name__ == "__main__":
    main()
