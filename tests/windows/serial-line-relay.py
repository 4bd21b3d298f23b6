#!/usr/bin/env python3
"""The far end of a serial line for a Windows test under wine.

    serial-line-relay.py LINK PORT-FILE

Each TCP connection to 127.0.0.1 (the port is written to PORT-FILE) gets a
fresh pseudo-terminal, at whose slave LINK points: wine shows LINK as a COM
port (HKLM\\Software\\Wine\\Ports). The connection then plays the
device on the master side:

    S <u32 length> <bytes>  send the bytes to the port; "K" once they wait in
                            the port's input queue
    H                       "H" <u32 length> <every byte the port has written>
    U                       hang up (the master closes); "K"
    X                       hold the line exclusively (TIOCEXCL), as a Linux
                            program that has it open does; "K" when that
                            keeps this program out too (and so wine), "N"
                            when it does not (root with CAP_SYS_ADMIN)

Closing the connection closes the line.
"""
import errno
import fcntl
import os
import select
import socket
import struct
import sys
import termios
import time
import tty


def receive(conn, count):
    data = b""
    while len(data) < count:
        part = conn.recv(count - len(data))
        if not part:
            raise EOFError
        data += part
    return data


def queued(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


class Line:
    def __init__(self, link):
        self.master, self.slave = os.openpty()
        # Raw from the start, so that nothing sent is echoed before the port
        # sets its own line settings.
        tty.setraw(self.slave)
        temporary = link + ".new"
        if os.path.lexists(temporary):
            os.unlink(temporary)
        os.symlink(os.ttyname(self.slave), temporary)
        os.replace(temporary, link)
        self.heard = b""

    def drain(self, wait):
        while self.master is not None and select.select([self.master], [], [], wait)[0]:
            try:
                part = os.read(self.master, 4096)
            except OSError:
                return
            if not part:
                return
            self.heard += part

    def send(self, data):
        before = queued(self.slave)
        os.write(self.master, data)
        # The kernel moves the bytes to the slave's queue a moment later.
        deadline = time.monotonic() + 2
        while queued(self.slave) < before + len(data) and time.monotonic() < deadline:
            time.sleep(0.001)

    def hold(self):
        fcntl.ioctl(self.slave, termios.TIOCEXCL)
        try:
            os.close(os.open(os.ttyname(self.slave), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))
        except OSError as e:
            return e.errno == errno.EBUSY
        return False

    def hang_up(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def close(self):
        self.hang_up()
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None


def serve(conn, line):
    try:
        conn.sendall(b"R")
        while True:
            watched = [conn] + ([line.master] if line.master is not None else [])
            ready = select.select(watched, [], [])[0]
            if line.master in ready:
                line.drain(0)
            if conn not in ready:
                continue
            command = conn.recv(1)
            if not command:
                return
            if command == b"S":
                (length,) = struct.unpack("<I", receive(conn, 4))
                line.send(receive(conn, length))
                conn.sendall(b"K")
            elif command == b"H":
                line.drain(0.02)
                conn.sendall(b"H" + struct.pack("<I", len(line.heard)) + line.heard)
            elif command == b"U":
                line.hang_up()
                conn.sendall(b"K")
            elif command == b"X":
                conn.sendall(b"K" if line.hold() else b"N")
            else:
                return
    except (EOFError, ConnectionError):
        return
    finally:
        line.close()
        conn.close()


def main():
    link, port_file = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(port_file + ".new", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.replace(port_file + ".new", port_file)
    # One line at a time, as the tests open them, each made before it is
    # asked for: wine maps the COM port to LINK once, when it starts.
    while True:
        line = Line(link)
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(conn, line)


if __name__ == "__main__":
    main()
