#!/usr/bin/python3
# A peer's alarm traps and new managers at once, for end-to-end tests: raw
# SNMPv2c datagrams, evenly spaced, for a bounded time.
#   - The peer (from its own address) raises and clears one alarm of its
#     device 1 in turn: alarm-added and alarm-removed traps of the maker's
#     UPS traps, the raise first. The last one sent is a clear.
#   - New managers, each from a loopback address never used before
#     (PREFIX.0.1, PREFIX.0.2, ... up to PREFIX.255.254), GET one object of
#     the agent (a console object makes each a console); the answers are
#     not read.
#
# Usage: gw-alarm-storm.py [options]
#   --peer ADDRESS     the peer's address (default 127.0.0.2)
#   --alarm ID         the alarm's id (default 20); --code N its code
#                      (default 2); --text TEXT its text (default Overload)
#   --trap-rate N      traps a second (default 40)
#   --manager-rate N   new managers a second (default 20)
#   --prefix A.B       the managers' first two octets (default 127.1)
#   --object OID       what the managers GET (default the console's trap
#                      port, 1.3.6.1.4.1.32473.11.4.0)
#   --agent HOST:PORT  the agent (default 127.0.0.1:161)
#   --traps HOST:PORT  the daemon's trap port (default 127.0.0.1:162)
#   --seconds S        how long (default 60)
# Prints "traps N managers M in S s".
import argparse
import socket
import time

from gw_ber import get_request, integer, message, oid, tlv, varbind


def alarm_trap(raise_it, alarm, code, text):
    row = '1.3.6.1.4.1.32473.100.1.6.2.1.%d.' + str(alarm)
    trap = '1.3.6.1.4.1.32473.100.2.0.3' if raise_it else '1.3.6.1.4.1.32473.100.2.0.4'
    head = varbind('1.3.6.1.2.1.1.3.0', tlv(0x43, b'\x01')) + varbind('1.3.6.1.6.3.1.1.4.1.0', oid(trap))
    binds = [varbind(row % 1, integer(alarm)), varbind(row % 2, integer(0)), varbind(row % 4, tlv(4, text)),
             varbind(row % 5, integer(1)), varbind(row % 6, integer(0)), varbind(row % 7, integer(0)),
             varbind(row % 8, integer(code))]
    pdu = tlv(0xA7, integer(1) + integer(0) + integer(0) + tlv(0x30, head + b''.join(binds)))
    return message(b'wicket', pdu)


def address(text):
    host, port = text.rsplit(':', 1)
    return host, int(port)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--peer', default='127.0.0.2')
    parser.add_argument('--alarm', type=int, default=20)
    parser.add_argument('--code', type=int, default=2)
    parser.add_argument('--text', default='Overload')
    parser.add_argument('--trap-rate', type=float, default=40)
    parser.add_argument('--manager-rate', type=float, default=20)
    parser.add_argument('--prefix', default='127.1')
    parser.add_argument('--object', default='1.3.6.1.4.1.32473.11.4.0')
    parser.add_argument('--agent', default='127.0.0.1:161')
    parser.add_argument('--traps', default='127.0.0.1:162')
    parser.add_argument('--seconds', type=float, default=60)
    args = parser.parse_args()

    agent = address(args.agent)
    trap_port = address(args.traps)
    raised = alarm_trap(True, args.alarm, args.code, args.text.encode())
    cleared = alarm_trap(False, args.alarm, args.code, args.text.encode())
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind((args.peer, 0))
    manager = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    traps = int(args.seconds * args.trap_rate)
    traps -= traps % 2  # raise and clear in pairs: the last is a clear
    managers = min(int(args.seconds * args.manager_rate), 255 * 254)
    # One schedule of both kinds, by due time.
    events = [(i / args.trap_rate, 0, i) for i in range(traps)]
    events += [(i / args.manager_rate, 1, i) for i in range(managers)]
    events.sort()
    start = time.monotonic()
    sent = [0, 0]
    for due, kind, i in events:
        wait = start + due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        try:
            if kind == 0:
                peer.sendto(raised if i % 2 == 0 else cleared, trap_port)
            else:
                # A socket per manager: each GET leaves from a new address.
                manager.close()
                manager = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                manager.bind(('%s.%d.%d' % (args.prefix, i // 254, 1 + i % 254), 0))
                manager.sendto(get_request(b'wicket', i + 1, args.object), agent)
            sent[kind] += 1
        except OSError:
            pass
    print('traps', sent[0], 'managers', sent[1], 'in', round(time.monotonic() - start, 2), 's', flush=True)


main()
