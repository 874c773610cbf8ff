#!/usr/bin/env python3
"""Hostile frames against a running StatLampMgr, from raw sockets.

    hostile_peer.py PORT

Frames go to 127.0.0.1:PORT as u32 big-endian length L (2 + body bytes),
u16 big-endian command, UTF-16LE body; answers come back the same way.
A bystander client, connected before anything hostile is sent, must be
served after every step. Prints one line per failed check and exits 1 when
any failed, 0 when all held. Every wait is bounded.
"""

import select
import socket
import struct
import sys
import time

DECLARATION = '<?xml version="1.0" encoding="UTF-16"?>'
SET_RULE_VALUE = 4
GET_STATE_LIST = 7
MAX_CLIENTS = 64
WAIT = 5.0

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return ok


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.settimeout(WAIT)
    return s


def header(length, command):
    return struct.pack(">IH", length, command)


def request(command, xml):
    body = (DECLARATION + xml).encode("utf-16-le") if xml else b""
    return header(2 + len(body), command) + body


def recv_exact(s, n, deadline):
    data = b""
    while len(data) < n:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        s.settimeout(left)
        try:
            piece = s.recv(n - len(data))
        except (socket.timeout, ConnectionError):
            return None
        if not piece:
            return None
        data += piece
    return data


def answer(s, timeout=WAIT):
    """(command, body) of the next answer frame, or None."""
    deadline = time.monotonic() + timeout
    head = recv_exact(s, 6, deadline)
    if head is None:
        return None
    length, command = struct.unpack(">IH", head)
    if length < 2:
        return None
    body = recv_exact(s, length - 2, deadline)
    return None if body is None else (command, body)


def closed_by_server(s, timeout=WAIT):
    """Whether the server ends the connection within timeout (bytes it may
    still send first are read and dropped)."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        s.settimeout(left)
        try:
            if not s.recv(4096):
                return True
        except socket.timeout:
            return False
        except ConnectionError:
            return True


def count_closed(sockets, enough):
    """How many of sockets the server ends: waits until enough are, at most
    WAIT, then a little longer for any late ones."""
    open_ = list(sockets)
    closed = 0
    deadline = time.monotonic() + WAIT
    settle = None
    while open_:
        now = time.monotonic()
        if settle is None and closed >= enough:
            settle = now + 0.3
        end = min(deadline, settle) if settle is not None else deadline
        if now >= end:
            break
        readable, _, _ = select.select(open_, [], [], end - now)
        for s in readable:
            open_.remove(s)
            s.settimeout(0.5)
            try:
                data = s.recv(1)
            except (socket.timeout, ConnectionError):
                data = b""
            if not data:
                closed += 1
    return closed


def state_list(s):
    """The getStateList answer as text, or None."""
    try:
        s.sendall(request(GET_STATE_LIST, ""))
    except OSError:
        return None
    a = answer(s)
    if a is None or a[0] != GET_STATE_LIST:
        return None
    try:
        return a[1].decode("utf-16-le")
    except UnicodeDecodeError:
        return None


def number(s, frame, command):
    """A numeric answer to frame as a string, or None."""
    try:
        s.sendall(frame)
    except OSError:
        return None
    a = answer(s)
    if a is None or a[0] != command:
        return None
    return a[1].decode("ascii", "replace")


def main():
    port = int(sys.argv[1])
    bystander = connect(port)
    expected = state_list(bystander)
    if not check(expected is not None and expected.startswith(DECLARATION + "<StateList>"),
                 "the bystander's first getStateList: %r" % (expected,)):
        return 1

    def bystander_served(after):
        check(state_list(bystander) == expected, "the bystander is not served after " + after)

    # Lengths that cannot be a request: below 2, odd, or far past any list.
    for what, length in (("length 0", 0), ("length 1", 1), ("length 3", 3),
                         ("length 0xFFFFFFFF", 0xFFFFFFFF), ("length 1 MiB", 1 << 20)):
        s = connect(port)
        s.sendall(header(length, SET_RULE_VALUE))
        if length == 1 << 20:
            # Some of the promised body as well; the server must not wait
            # for (or allocate) the rest.
            try:
                s.sendall(b"<\0" * 2048)
            except OSError:
                pass
        check(closed_by_server(s), what + ": the connection stays open")
        s.close()
        bystander_served(what)

    # A header and part of a body, then silence: the connection is kept,
    # the others are served.
    stalled = connect(port)
    stalled.sendall(header(0x1000, SET_RULE_VALUE) + "<R".encode("utf-16-le"))
    time.sleep(0.2)
    bystander_served("a header then silence")

    # 70 connections at once: past the limit they are closed at once.
    crowd = []
    for _ in range(70):
        try:
            crowd.append(connect(port))
        except OSError as e:
            check(False, "connection %d of 70 failed: %s" % (len(crowd) + 1, e))
            break
    # Bystander and stalled client hold two of the places.
    needed = len(crowd) + 2 - MAX_CLIENTS
    refused = count_closed(crowd, needed)
    check(refused >= needed,
          "only %d of %d crowded connections were refused" % (refused, len(crowd)))
    check(refused < len(crowd), "every crowded connection was refused")
    bystander_served("70 connections")
    for s in crowd:
        s.close()
    time.sleep(0.3)

    # Command 8: no answer; the next request on the same connection is served.
    good = connect(port)
    body = "<x/>".encode("utf-16-le")
    good.sendall(header(2 + len(body), 8) + body)
    check(answer(good, 0.5) is None, "command 8 was answered")
    rule = '<Rule ApplicationName="App" RuleName="Nope" Value="TRUE"/>'
    check(number(good, request(SET_RULE_VALUE, rule), SET_RULE_VALUE) == "7",
          "setRuleValue after command 8 did not answer 7")
    # A body that is not UTF-16 text (a lone high surrogate): answered 1.
    check(number(good, header(2 + 4, 0) + b"\x00\xd8\x3c\x00", 0) == "1",
          "a body that is not UTF-16 did not answer 1")
    check(state_list(good) == expected, "getStateList after the hostile frames differs")

    check(not closed_by_server(stalled, 0.1), "the stalled connection was closed")
    stalled.close()
    good.close()
    bystander_served("everything")
    bystander.close()
    if failures:
        return 1
    print("all hostile frames passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
