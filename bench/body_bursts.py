#!/usr/bin/env python3
"""Load generator of bench/memory_bursts.sh: bursts of concurrent large chat
bodies against a service on loopback, with the service's resident memory
(VmRSS of /proc/PID/status) read while idle before and after them, and while
many connections each hold an almost complete body.

  body_bursts.py --pid PID --port PORT [--bursts 20] [--clients 100]
                 [--body-bytes N] [--holders 500] [--settle 0.5]
"""
import argparse
import asyncio
import json
import sys
import time

HOST = "127.0.0.1"
# Every connection gives up after this long: a stuck service ends the run.
IO_LIMIT_SECONDS = 60


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS line")


async def settled_rss_kib(pid, step):
    """The RSS once it has stopped moving (within 1 MiB over `step` seconds),
    at most 30 seconds on."""
    last = rss_kib(pid)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        await asyncio.sleep(step)
        now = rss_kib(pid)
        if abs(now - last) < 1024:
            return now
        last = now
    return last


def chat_body(size):
    """A valid JSON chat request of exactly `size` bytes."""
    frame = json.dumps({"model": "m", "messages": [{"role": "user", "content": ""}]})
    filler = size - len(frame)
    if filler < 0:
        raise ValueError("body too small")
    return frame.replace('"content": ""', '"content": "' + "x" * filler + '"', 1).encode()[:size]


def head(length):
    return (
        f"POST /v1/chat/completions HTTP/1.1\r\nhost: {HOST}\r\n"
        f"content-type: application/json\r\ncontent-length: {length}\r\n"
        "connection: close\r\n\r\n"
    ).encode()


async def send_all_but_last(port, body):
    reader, writer = await asyncio.open_connection(HOST, port)
    writer.write(head(len(body)))
    writer.write(memoryview(body)[:-1])
    await asyncio.wait_for(writer.drain(), IO_LIMIT_SECONDS)
    return reader, writer


async def finish(reader, writer, body):
    try:
        writer.write(body[-1:])
        await writer.drain()
        status_line = await reader.readline()
        await reader.read()  # to the close
        return status_line.split(b" ")[1].decode() if status_line else "none"
    finally:
        writer.close()


async def burst(port, body, clients):
    """`clients` bodies held at once: each connection sends all of its body
    but the last byte, then all of them complete together."""
    conns = await asyncio.gather(*(send_all_but_last(port, body) for _ in range(clients)))
    tasks = [asyncio.wait_for(finish(r, w, body), IO_LIMIT_SECONDS) for r, w in conns]
    results = await asyncio.gather(*tasks, return_exceptions=True)
    statuses = {}
    for r in results:
        key = r if isinstance(r, str) else type(r).__name__
        statuses[key] = statuses.get(key, 0) + 1
    return statuses


async def hold(pid, port, body, holders, settle):
    """Opens `holders` connections that each send all of `body` but its last
    byte, reads the service's memory, then lets them finish."""
    conns = []
    try:
        for _ in range(holders):
            conns.append(await send_all_but_last(port, body))
        held = await settled_rss_kib(pid, settle)
    finally:
        for _, writer in conns:
            writer.close()
    return held


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--bursts", type=int, default=20)
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--body-bytes", type=int, default=2 * 1024 * 1024 - 1024)
    parser.add_argument("--holders", type=int, default=500)
    parser.add_argument("--settle", type=float, default=0.5, help="seconds between readings of a settling RSS")
    args = parser.parse_args()
    if not (0 < args.bursts <= 200 and 0 < args.clients <= 1000 and 0 <= args.holders <= 2000):
        sys.exit("bursts, clients or holders out of range")

    body = chat_body(args.body_bytes)
    before = await settled_rss_kib(args.pid, args.settle)
    started = time.monotonic()
    statuses = {}
    for _ in range(args.bursts):
        for key, count in (await burst(args.port, body, args.clients)).items():
            statuses[key] = statuses.get(key, 0) + count
    elapsed = time.monotonic() - started
    after = await settled_rss_kib(args.pid, args.settle)

    print(f"bursts: {args.bursts} x {args.clients} bodies of {args.body_bytes} bytes in {elapsed:.1f} s; "
          f"answers: {statuses}")
    print(f"idle RSS before: {before / 1024:.1f} MiB")
    print(f"idle RSS after:  {after / 1024:.1f} MiB")
    if args.holders:
        held = await hold(args.pid, args.port, body, args.holders, args.settle)
        per = (held - after) / args.holders
        print(f"RSS with {args.holders} connections each holding {args.body_bytes - 1} bytes: "
              f"{held / 1024:.1f} MiB ({per / 1024:.2f} MiB per connection over idle)")
        print(f"idle RSS at the end: {await settled_rss_kib(args.pid, args.settle) / 1024:.1f} MiB")


if __name__ == "__main__":
    asyncio.run(main())
