#!/usr/bin/env python3
"""Holds many unfinished requests open against a server, as a slow or malicious client does.

Usage: held_requests.py headers|fields|bodies PORT COUNT SECONDS

  headers  each connection sends the start of a head and then about 0.88 MB of one header
           field that never ends
  fields   each connection sends a head of seven 4,000-byte fields (28 KB, within the
           limits a server sets for one request) that never ends
  bodies   each connection sends a whole head announcing a 1 MB body and then 0.9 MB of it

Every connection sends what the server takes within the first seconds and then stays open,
sending nothing more, until SECONDS have passed. Prints how many connections were opened,
how many the server closed or answered, and the statuses it answered with.
"""
import selectors
import socket
import sys
import time

mode, port, count, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
if mode == "headers":
    payload = b"GET / HTTP/1.1\r\nHost: attack\r\nX-Held: " + b"h" * 880_000
elif mode == "fields":
    payload = b"GET / HTTP/1.1\r\nHost: attack\r\n" + b"".join(
        b"X-Held-%d: %s\r\n" % (i, b"f" * 4000) for i in range(7))
else:
    payload = (b"POST / HTTP/1.1\r\nHost: attack\r\nContent-Type: application/octet-stream\r\n"
               b"Content-Length: 1000000\r\n\r\n") + b"b" * 900_000
view = memoryview(payload)

sel = selectors.DefaultSelector()
sent = {}
opened = 0
for _ in range(count):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
    except OSError:
        break
    s.setblocking(False)
    sent[s] = 0
    sel.register(s, selectors.EVENT_WRITE | selectors.EVENT_READ)
    opened += 1

statuses = {}
closed = 0
start = time.monotonic()
while sent and time.monotonic() - start < seconds:
    for key, events in sel.select(timeout=0.2):
        s = key.fileobj
        if events & selectors.EVENT_READ:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data.startswith(b"HTTP/1.1 "):
                code = data[9:12].decode()
                statuses[code] = statuses.get(code, 0) + 1
            closed += 1
            sel.unregister(s)
            del sent[s]
            s.close()
            continue
        if events & selectors.EVENT_WRITE:
            try:
                n = s.send(view[sent[s]:])
            except BlockingIOError:
                n = 0
            except OSError:
                n = 0
            sent[s] += n
            if sent[s] >= len(payload):
                sel.modify(s, selectors.EVENT_READ)
print(f"opened {opened}, closed or answered {closed}, still held {len(sent)}; answers "
      + (", ".join(f"{k} x{v}" for k, v in sorted(statuses.items())) or "none"))
