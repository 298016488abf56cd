#!/usr/bin/python3
# New managers for end-to-end tests: each sends one SNMPv2c GET (of the
# engine's keep-alive object by default) from a loopback address of its own,
# 127.A.B.C, and waits for the answer. Up to --window managers wait at once;
# the next is sent as soon as one is answered, so the daemon is asked as
# fast as it answers. A GET not answered within --timeout seconds is sent
# again (at most --retries times). Raw datagrams: far faster than an
# snmpget process per manager.
#
# Usage: gw-new-managers.py [options]
#   --count N        N managers (default 1000)
#   --first K        the first manager's number (default 0); manager i
#                    sends from 127.(1 + i // 64516).(1 + i // 254 % 254).(1 + i % 254)
#   --window W       at most W managers waiting for their answer (default 64)
#   --target HOST:PORT   (default 127.0.0.1:3664)
#   --community TEXT (default wicket)
#   --oid OID        (default the keep-alive object zwEngineOnline)
#   --timeout S      seconds before a GET is sent again (default 10)
#   --retries N      (default 3)
#   --progress N     prints "progress A" after every N answers (default 0: never)
#   --rate R         a new manager every 1/R s, whatever the answers (no
#                    window), rather than as fast as the daemon answers
#   --within S       also prints "within S s: W", the managers whose first
#                    answer came within S s of their first GET
# Prints "answered A of N, resent R, unanswered U, errors E in S s" and exits
# 0 when every manager was answered without an error status.
import argparse
import resource
import selectors
import socket
import sys
import time

from gw_ber import get_request

ONLINE = '1.3.6.1.4.1.32473.10.1.1.0'


def read_tlv(data, at):
    """The tag, the value's start and its end at `at`."""
    tag = data[at]
    length = data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7f
        length = int.from_bytes(data[at:at + count], 'big')
        at += count
    return tag, at, at + length


def answer_status(data):
    """(request id, error status) of a response, or None."""
    try:
        tag, at, _ = read_tlv(data, 0)
        if tag != 0x30:
            return None
        _, _, at = read_tlv(data, at)  # version
        _, _, at = read_tlv(data, at)  # community
        tag, at, _ = read_tlv(data, at)
        if tag != 0xa2:
            return None
        _, start, end = read_tlv(data, at)
        request_id = int.from_bytes(data[start:end], 'big', signed=True)
        _, start, end = read_tlv(data, end)
        return request_id, int.from_bytes(data[start:end], 'big', signed=True)
    except (IndexError, ValueError):
        return None


def address(i):
    return '127.%d.%d.%d' % (1 + i // 64516, 1 + i // 254 % 254, 1 + i % 254)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--count', type=int, default=1000)
    parser.add_argument('--first', type=int, default=0)
    parser.add_argument('--window', type=int, default=64)
    parser.add_argument('--target', default='127.0.0.1:3664')
    parser.add_argument('--community', default='wicket')
    parser.add_argument('--oid', default=ONLINE)
    parser.add_argument('--timeout', type=float, default=10.0)
    parser.add_argument('--retries', type=int, default=3)
    parser.add_argument('--progress', type=int, default=0)
    parser.add_argument('--rate', type=float, default=0.0)
    parser.add_argument('--within', type=float, default=0.0)
    args = parser.parse_args()
    if args.rate > 0:
        # Every manager waiting holds a socket of its own.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        args.window = max(args.window, hard - 64)
    host, port = args.target.rsplit(':', 1)
    target = (host, int(port))

    selector = selectors.DefaultSelector()
    waiting = {}  # socket -> [manager, request id, sent at, tries]
    next_manager = args.first
    last = args.first + args.count
    answered = resent = unanswered = errors = within = 0
    started = time.monotonic()

    def due():
        return args.rate <= 0 or time.monotonic() >= started + (next_manager - args.first) / args.rate

    def send(sock, entry):
        entry[1] = (entry[0] * 8 + entry[3]) & 0x7fffffff
        entry[2] = time.monotonic()
        sock.sendto(get_request(args.community.encode(), entry[1], args.oid), target)

    while next_manager < last or waiting:
        while next_manager < last and len(waiting) < args.window and due():
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind((address(next_manager), 0))
            sock.setblocking(False)
            entry = [next_manager, 0, 0.0, 0, time.monotonic()]
            waiting[sock] = entry
            selector.register(sock, selectors.EVENT_READ)
            send(sock, entry)
            next_manager += 1
        for key, _ in selector.select(timeout=0.5 if args.rate <= 0 else min(0.5, 0.5 / args.rate)):
            sock = key.fileobj
            entry = waiting[sock]
            try:
                data = sock.recv(65535)
            except OSError:
                continue
            status = answer_status(data)
            if status is None or status[0] != entry[1]:
                continue
            answered += 1
            if time.monotonic() - entry[4] <= args.within:
                within += 1
            if status[1] != 0:
                errors += 1
            selector.unregister(sock)
            sock.close()
            del waiting[sock]
            if args.progress and answered % args.progress == 0:
                print('progress %d' % answered, flush=True)
        now = time.monotonic()
        for sock, entry in list(waiting.items()):
            if now - entry[2] < args.timeout:
                continue
            if entry[3] < args.retries:
                entry[3] += 1
                resent += 1
                send(sock, entry)
            else:
                unanswered += 1
                print('unanswered %s' % address(entry[0]), flush=True)
                selector.unregister(sock)
                sock.close()
                del waiting[sock]
    print('answered %d of %d, resent %d, unanswered %d, errors %d in %.1f s' %
          (answered, args.count, resent, unanswered, errors, time.monotonic() - started), flush=True)
    if args.within > 0:
        print('within %.1f s: %d' % (args.within, within), flush=True)
    return 0 if answered == args.count and errors == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
