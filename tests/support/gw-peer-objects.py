#!/usr/bin/python3
# A scripted peer engine for Net-SNMP's snmpd: the pass_persist handler of
# the maker's subtree. It answers GET and GETNEXT from a table of objects,
# stores every SET (an object that did not exist is created) and writes the
# table back after each change, so a test reads what the engine under test
# wrote into its peer.
#
# Usage (snmpd.conf): pass_persist .1.3.6.1.4.1.32473 /usr/bin/python3 THIS FILE
# FILE: one object a line, "OID TYPE VALUE" (TYPE as pass_persist spells
# it: integer, string, ipaddress, ...; a string value runs to the line end).
# While FILE.slow exists, a GET of an object under one of its prefixes
# ("MILLISECONDS OID-PREFIX" a line) is answered that much later, and a
# line is added to FILE.slowed when it arrives: a test holds the engine
# under test inside an exchange, and sees when it is there. Every request
# is noted as it arrives, "get|getnext|set OID" a line, in FILE.requests.
import os
import sys
import time

path = sys.argv[1]


def load():
    objects = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip():
                continue
            oid, kind, value = (line.split(" ", 2) + ["", ""])[:3]
            objects[oid.strip(".")] = (kind, value)
    return objects


def save(objects):
    with open(path + ".tmp", "w") as f:
        for oid in sorted(objects, key=key):
            kind, value = objects[oid]
            f.write(".%s %s %s\n" % (oid, kind, value))
    os.replace(path + ".tmp", path)


def key(oid):
    return [int(part) for part in oid.split(".") if part]


objects = load()


def slow_down(oid):
    try:
        with open(path + ".slow") as f:
            rules = [line.split() for line in f if len(line.split()) == 2]
    except OSError:
        return
    for ms, prefix in rules:
        prefix = prefix.strip(".")
        if oid == prefix or oid.startswith(prefix + "."):
            with open(path + ".slowed", "a") as f:
                f.write(oid + "\n")
            time.sleep(int(ms) / 1000.0)
            return


def note(command, oid):
    with open(path + ".requests", "a") as f:
        f.write("%s %s\n" % (command, oid))


def answer(oid):
    kind, value = objects[oid]
    sys.stdout.write(".%s\n%s\n%s\n" % (oid, kind, value))


for line in sys.stdin:
    command = line.strip()
    if command == "PING":
        sys.stdout.write("PONG\n")
    elif command == "get":
        oid = sys.stdin.readline().strip().strip(".")
        note(command, oid)
        slow_down(oid)
        if oid in objects:
            answer(oid)
        else:
            sys.stdout.write("NONE\n")
    elif command == "getnext":
        oid = sys.stdin.readline().strip().strip(".")
        note(command, oid)
        later = [o for o in objects if key(o) > key(oid)]
        if later:
            answer(min(later, key=key))
        else:
            sys.stdout.write("NONE\n")
    elif command == "set":
        oid = sys.stdin.readline().strip().strip(".")
        note(command, oid)
        kind, _, value = sys.stdin.readline().rstrip("\n").partition(" ")
        if kind == "string" and len(value) >= 2 and value[0] == '"' and value[-1] == '"':
            value = value[1:-1]
        objects[oid] = (kind, value)
        save(objects)
        sys.stdout.write("DONE\n")
    # Other lines (snmpd follows a SET with an empty one) are skipped.
    sys.stdout.flush()
