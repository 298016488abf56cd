#!/usr/bin/python3
# A flood of notifications for end-to-end tests: raw SNMPv2c datagrams (far
# faster than snmptrap processes) sent to the daemon's trap port from
# loopback addresses that are no engine's, bounded in count and in time.
#
# Usage: gw-trap-flood.py [options]
#   --count N        N traps of a foreign enterprise (default 100000)
#   --informs        as many informs besides, alternating with the traps
#   --senders N      from N addresses, PREFIX.1 to PREFIX.N (default 64)
#   --prefix PREFIX  the senders' first three octets (default 127.0.4)
#   --from ADDRESS   every datagram from ADDRESS instead (a peer's traps)
#   --pace N         a pause of 5 ms after every N datagrams (default 0:
#                    none, at full rate)
#   --rate N         N datagrams a second at most, evenly spaced (default
#                    0: no limit)
#   --claim MAC      the strangers' traps are the notification "offline"
#                    carrying MAC as the sender's MAC address (each claims
#                    that the engine with that MAC address is there)
#   --alarm-shaped   the strangers' traps are alarm traps as a peer sends
#                    them (alarm 999 "Not the peer" of device 1, code 3),
#                    carrying the MAC address of --claim when given
#   --peer ADDRESS --alarm ID
#                    halfway, a peer's alarm trap from ADDRESS: alarm ID
#                    "On Battery" of device 1, code 3, where the peer's
#                    alarm traps carry them
#   --seconds S      stops after S seconds (default 60)
#   --target HOST:PORT  (default 127.0.0.1:162)
# Prints "sent N in S s".
import argparse
import socket
import time

from gw_ber import integer, message, oid, tlv, varbind


def notification(tag, trap, binds):
    head = varbind('1.3.6.1.2.1.1.3.0', tlv(0x43, b'\x01')) + varbind('1.3.6.1.6.3.1.1.4.1.0', oid(trap))
    pdu = tlv(tag, integer(1) + integer(0) + integer(0) + tlv(0x30, head + b''.join(binds)))
    return message(b'wicket', pdu)


def alarm_trap(tag, alarm, text, extra=()):
    row = '1.3.6.1.4.1.32473.100.1.6.2.1.%d.' + str(alarm)
    return notification(tag, '1.3.6.1.4.1.32473.100.2.0.3',
                        [varbind(row % 1, integer(alarm)), varbind(row % 2, integer(0)),
                         varbind(row % 4, tlv(4, text)), varbind(row % 5, integer(1)),
                         varbind(row % 6, integer(0)), varbind(row % 7, integer(0)),
                         varbind(row % 8, integer(3))] + list(extra))


def peers_alarm(alarm):
    return alarm_trap(0xA7, alarm, b'On Battery')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--count', type=int, default=100000)
    parser.add_argument('--informs', action='store_true')
    parser.add_argument('--senders', type=int, default=64)
    parser.add_argument('--prefix', default='127.0.4')
    parser.add_argument('--from', dest='sender')
    parser.add_argument('--pace', type=int, default=0)
    parser.add_argument('--rate', type=float, default=0)
    parser.add_argument('--claim')
    parser.add_argument('--alarm-shaped', action='store_true')
    parser.add_argument('--peer')
    parser.add_argument('--alarm', type=int)
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--target', default='127.0.0.1:162')
    args = parser.parse_args()

    host, port = args.target.rsplit(':', 1)
    target = (host, int(port))
    kinds = [0xA7, 0xA6] if args.informs else [0xA7]
    if args.alarm_shaped:
        mac = [varbind('1.3.6.1.4.1.32473.10.1.2.6.0', tlv(4, args.claim.encode()))] if args.claim else []
        stranger = [alarm_trap(tag, 999, b'Not the peer', mac) for tag in kinds]
    elif args.claim:
        binds = [varbind('1.3.6.1.4.1.32473.10.1.2.6.0', tlv(4, args.claim.encode()))]
        stranger = [notification(tag, '1.3.6.1.4.1.32473.15.0.1010', binds) for tag in kinds]
    else:
        stranger = [notification(tag, '1.3.6.1.4.1.99999.0.1', [varbind('1.3.6.1.4.1.99999.1.0', integer(7))])
                    for tag in kinds]
    senders = []
    addresses = [args.sender] if args.sender else ['%s.%d' % (args.prefix, i + 1) for i in range(args.senders)]
    for address in addresses:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, 0))
        senders.append(s)
    total = args.count * len(kinds)
    start = time.monotonic()
    sent = 0
    for i in range(total):
        if args.rate:
            due = start + i / args.rate
            if due - start > args.seconds:
                break
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)
        if args.peer and i == total // 2:
            peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            peer.bind((args.peer, 0))
            peer.sendto(peers_alarm(args.alarm), target)
        try:
            senders[i % len(senders)].sendto(stranger[i % len(kinds)], target)
            sent += 1
        except OSError:
            pass
        if args.pace and i % args.pace == args.pace - 1:
            time.sleep(0.005)
        if i % 10000 == 0 and time.monotonic() - start > args.seconds:
            break
    print('sent', sent, 'in', round(time.monotonic() - start, 2), 's')


main()
