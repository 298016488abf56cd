#!/usr/bin/python3
# Writes a console data file of N console records, as new managers leave
# them (the defaults, no device sub-records), for end-to-end tests and
# benchmarks that start the daemon on many stored consoles. The file has
# the daemon's layout: a 28-byte master header, one block table entry, and
# the console block (block header {20, 0xA7000000, 20, 128 N}, N, then N
# records of 128 bytes, keys 0xA7000001 on). Manager i has the address
# 10.0.0.1 + i.
#
# Usage: gw-console-file.py --count N --out PATH [--trap-port P]
import argparse
import socket
import struct

CONSOLE_FILE_KEY = 0x24780205
CONSOLE_BLOCK_KEY = 0xA7000000
CONSOLE_FILE_VERSION = 0x0C043500
RECORD_SIZE = 128


def record(i, trap_port):
    address = socket.inet_aton(socket.inet_ntoa(struct.pack('>I', 0x0A000001 + i)))
    ip_word = int.from_bytes(address, 'little')
    fixed = struct.pack('<4I', RECORD_SIZE, CONSOLE_BLOCK_KEY + 1 + i, 0, 0)
    # dwCount, dwDeviceOffset, dwFlags, dwDeviceIndex, dwIpAddress,
    # dwDtaLogFlags, dwDtaLogMaxRecords
    fixed += struct.pack('<7I', 0, RECORD_SIZE, 0, 1, ip_word, 0, 50)
    fixed += bytes(24)  # data-log dates
    fixed += struct.pack('<2I', 0, 50)  # dwEvtLogFlags, dwEvtLogMaxRecords
    fixed += bytes(24)  # event-log dates
    fixed += struct.pack('<3I', trap_port, 3664, 0)  # trap and query ports, community
    fixed += bytes(16)  # data-log times
    assert len(fixed) == RECORD_SIZE
    return fixed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--count', type=int, required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--trap-port', type=int, default=162)
    args = parser.parse_args()
    records = b''.join(record(i, args.trap_port) for i in range(args.count))
    block = struct.pack('<5I', 20, CONSOLE_BLOCK_KEY, 20, len(records), args.count) + records
    master = struct.pack('<7I', 28, CONSOLE_FILE_KEY, 28, 16, 1, CONSOLE_FILE_VERSION, 0)
    table = struct.pack('<4I', 16, CONSOLE_BLOCK_KEY, 16, len(block))
    with open(args.out, 'wb') as out:
        out.write(master + table + block)
    print('wrote %d console records to %s' % (args.count, args.out))


if __name__ == '__main__':
    main()
