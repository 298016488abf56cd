# BER encoding of the few SNMP messages the test senders build by hand
# (raw datagrams, so that a sender can use any source address and any
# pace): TLVs, object identifiers, integers, varbinds, v2c messages and a
# GET request. Imported by the gw-*.py senders beside it.


def tlv(tag, value):
    n = len(value)
    if n < 128:
        return bytes([tag, n]) + value
    if n < 256:
        return bytes([tag, 0x81, n]) + value
    return bytes([tag, 0x82, n >> 8, n & 255]) + value


def oid(text):
    parts = [int(p) for p in text.strip('.').split('.')]
    body = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        encoded = [p & 0x7f]
        p >>= 7
        while p:
            encoded.insert(0, 0x80 | (p & 0x7f))
            p >>= 7
        body += bytes(encoded)
    return tlv(6, body)


def integer(n):
    return tlv(2, n.to_bytes(4, 'big', signed=True))


def varbind(name, value):
    return tlv(0x30, oid(name) + value)


def message(community, pdu):
    """An SNMPv2c message; community is bytes."""
    return tlv(0x30, integer(1) + tlv(4, community) + pdu)


def get_request(community, request_id, name):
    """A v2c GET of one object; community is bytes."""
    pdu = tlv(0xA0, integer(request_id) + integer(0) + integer(0) + tlv(0x30, varbind(name, b'\x05\x00')))
    return message(community, pdu)
