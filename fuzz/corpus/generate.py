#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses, one named file per case.

    python3 fuzz/corpus/generate.py

Each harness reads its input in its own layout (see the comment at the top of
fuzz/<name>.cpp and fuzz/message_ops.h); the helpers below build those layouts.
Files named regress-* are inputs that once found a fault; they are kept by hand
and never written or removed here.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def tag(field, wire):
    return bytes([((field << 3) | wire) & 0xFF])


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def le64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def ld(field, payload):
    return tag(field, 2) + varint(len(payload)) + payload


# --- decode_fuzz --------------------------------------------------------------


def path_spec(elements, chain=False, foreign=False):
    recipe = len(elements) & 0x0F
    if chain:
        recipe |= 0x10
    if foreign:
        recipe |= 0x20
    return bytes([recipe]) + bytes(elements)


def decode_input(message, paths=(), root=0, msg_cb=True, field_cb=True, rewrite=None,
                 lower=False, stop=None, code=0, value=0):
    """paths: path_spec() results; rewrite: index of the field callback that sets
    the value; stop: index of the callback that ends the decode."""
    head = len(paths) & 7
    if not msg_cb:
        head |= 0x08
    if not field_cb:
        head |= 0x10
    action = (1 if rewrite is not None else 0) | (2 if stop is not None else 0) | (4 if lower else 0)
    out = bytes([head, root & 0x7F, action, rewrite or 0, stop or 0, code & 0xFF]) + le32(value)
    return out + b"".join(paths) + message


def decode_cases():
    c = {}
    every_wire = (tag(1, 0) + varint(150) + tag(2, 1) + le64(0x0102030405060708) +
                  ld(3, b"abc") + tag(4, 5) + le32(0xA1B2C3D4))
    c["wire0-varint-150"] = decode_input(tag(1, 0) + varint(150))
    c["wire1-fixed64"] = decode_input(tag(2, 1) + le64(0x8877665544332211))
    c["wire2-bytes"] = decode_input(ld(2, b"\x01\x02\x03"))
    c["wire2-empty-at-end"] = decode_input(tag(1, 0) + b"\x01" + ld(7, b""))
    c["wire5-fixed32"] = decode_input(tag(1, 5) + le32(1))
    c["every-wire-type"] = decode_input(every_wire)
    for wire in (3, 4, 6, 7):
        c["wire%d-tag-skipped" % wire] = decode_input(tag(1, wire) + tag(1, 0) + varint(150))
    c["wire-3467-only"] = decode_input(tag(1, 3) + tag(2, 4) + tag(3, 6) + tag(4, 7))
    for n in range(len(every_wire)):
        c["truncated-every-wire-%02d" % n] = decode_input(every_wire[:n])
    c["empty"] = decode_input(b"")
    c["one-byte"] = decode_input(b"\x08")
    c["varint-10-bytes-max"] = decode_input(tag(1, 0) + b"\xff" * 9 + b"\x01")
    c["varint-10-bytes-high-bits-dropped"] = decode_input(tag(1, 0) + b"\xff" * 9 + b"\x7f")
    c["varint-11-bytes"] = decode_input(tag(1, 0) + b"\xff" * 10 + b"\x01")
    c["varint-16-bytes"] = decode_input(tag(1, 0) + b"\x80" * 15 + b"\x00" + tag(2, 0) + b"\x05")
    c["varint-incomplete"] = decode_input(tag(1, 0) + b"\xff\xff")
    c["varint-2pow32-plus-5"] = decode_input(tag(1, 0) + varint((1 << 32) + 5))
    c["length-incomplete"] = decode_input(tag(1, 2) + b"\x80")
    c["length-one-past-end"] = decode_input(tag(1, 2) + varint(4) + b"abc")
    c["length-2pow32"] = decode_input(tag(1, 2) + varint(1 << 32) + b"ab")
    c["length-2pow32-plus-1"] = decode_input(tag(1, 2) + varint((1 << 32) + 1) + b"a")
    c["length-2pow32-minus-1"] = decode_input(tag(1, 2) + varint((1 << 32) - 1) + b"ab")
    c["length-2pow64-minus-1"] = decode_input(tag(1, 2) + b"\xff" * 9 + b"\x01" + b"ab")
    c["length-11-byte-varint"] = decode_input(tag(1, 2) + b"\x82" + b"\x80" * 9 + b"\x00" + b"ab")
    c["length-2pow32-registered"] = decode_input(tag(3, 2) + varint(1 << 32) + b"\x08\x01",
                                                 [path_spec([3])])
    c["length-2pow32-plus-2-registered"] = decode_input(
        tag(3, 2) + varint((1 << 32) + 2) + b"\x08\x01", [path_spec([3])])
    c["fixed32-truncated"] = decode_input(tag(1, 5) + b"\x01\x02")
    c["fixed64-truncated"] = decode_input(tag(1, 1) + b"\x01")
    c["field-16-wire0"] = decode_input(tag(16, 0) + b"\x01")
    c["field-31-every-wire"] = decode_input(tag(31, 0) + b"\x01" + tag(31, 1) + le64(7) +
                                            ld(31, b"x") + tag(31, 5) + le32(9))
    c["field-0"] = decode_input(tag(0, 0) + b"\x00")
    c["string-utf8"] = decode_input(ld(1, "h\u00e9llo \u20ac \U0001f600".encode()))
    c["string-nul-inside"] = decode_input(ld(1, b"a\x00b"))
    for name, raw in [("ff", b"\xff"), ("overlong-nul", b"\xc0\x80"), ("overlong-3", b"\xe0\x80\xaf"),
                      ("surrogate", b"\xed\xa0\x80"), ("above-10ffff", b"\xf4\x90\x80\x80"),
                      ("cut-short", b"ok\xe2\x82"), ("lone-continuation", b"\x80"),
                      ("max-10ffff", b"\xf4\x8f\xbf\xbf")]:
        c["string-" + name] = decode_input(ld(1, raw))
    # Registered nesting.
    c["nested-registered"] = decode_input(ld(3, tag(1, 0) + varint(150)), [path_spec([3])])
    c["nested-unregistered"] = decode_input(ld(3, tag(1, 0) + varint(150)))
    c["nested-empty"] = decode_input(ld(3, b""), [path_spec([3])])
    c["nested-one-byte"] = decode_input(ld(3, b"\x08"), [path_spec([3])])
    c["nested-truncated-inside"] = decode_input(ld(3, tag(1, 0) + b"\x80"), [path_spec([3])])
    c["nested-foreign-root"] = decode_input(ld(3, tag(1, 0) + b"\x01"),
                                            [path_spec([3], foreign=True)], root=5)
    c["nested-duplicate-paths"] = decode_input(ld(3, tag(1, 0) + b"\x01"),
                                               [path_spec([3]), path_spec([3])])
    c["nested-siblings"] = decode_input(ld(3, tag(1, 0) + b"\x01") + ld(4, ld(2, b"x")) +
                                        ld(3, tag(2, 5) + le32(3)),
                                        [path_spec([3]), path_spec([4]), path_spec([4, 2])])
    inner = tag(1, 0) + varint(99)
    for depth in range(14, 0, -1):
        inner = ld(1, inner)
    c["nested-14-levels"] = decode_input(inner, [path_spec([1] * 14, chain=True)], root=0)
    inner = tag(2, 0) + varint(5)
    for depth in range(15, 0, -1):
        inner = ld(1, inner)
    c["nested-15-levels-last-raw"] = decode_input(inner, [path_spec([1] * 14, chain=True)])
    c["nested-14-levels-root-127"] = decode_input(
        ld(2, ld(3, ld(4, tag(1, 0) + b"\x01"))),
        [path_spec([2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15], chain=True)], root=127)
    # Registrations the decoder refuses.
    c["path-16-elements"] = decode_input(ld(1, b"\x08\x01"), [path_spec([1] * 15, chain=True)])
    c["path-element-128"] = decode_input(ld(1, b"\x08\x01"), [path_spec([1, 0xF0])])
    c["path-element-above-31"] = decode_input(ld(1, b"\x08\x01"), [path_spec([0xE5])])
    # Callbacks that change the record or stop the decode.
    c["rewrite-length-to-0"] = decode_input(ld(1, tag(2, 0) + b"\x05"), rewrite=0, value=0)
    c["rewrite-length-lower"] = decode_input(ld(1, tag(2, 0) + b"\x05" + tag(3, 0) + b"\x06"),
                                             rewrite=0, lower=True, value=2)
    c["rewrite-length-past-end"] = decode_input(ld(1, b"abc"), rewrite=0, value=100)
    c["rewrite-fixed32-past-end"] = decode_input(tag(1, 5) + le32(1), rewrite=0, value=5)
    c["rewrite-fixed64-past-end"] = decode_input(tag(1, 1) + le64(1), rewrite=0, value=9)
    c["rewrite-fixed64-to-0"] = decode_input(tag(1, 1) + tag(2, 0) + b"\x01" + b"\x00" * 6,
                                             rewrite=0, value=0)
    c["rewrite-varint-no-effect"] = decode_input(tag(1, 0) + b"\x01" + tag(2, 0) + b"\x02",
                                                 rewrite=0, value=1000)
    c["rewrite-length-2pow32"] = decode_input(ld(1, b"abcd"), rewrite=0, value=0xFFFFFFFF)
    c["stop-at-main"] = decode_input(tag(1, 0) + b"\x01", stop=0, code=7)
    c["stop-at-field"] = decode_input(tag(1, 0) + b"\x01" + tag(2, 0) + b"\x02", stop=2, code=0xF6)
    c["stop-in-nested"] = decode_input(ld(3, tag(1, 0) + b"\x01" + tag(2, 0) + b"\x02"),
                                       [path_spec([3])], stop=2, code=-103)
    c["stop-at-nested-entry"] = decode_input(ld(3, tag(1, 0) + b"\x01"), [path_spec([3])], stop=1,
                                             code=42)
    c["no-message-callback"] = decode_input(every_wire, msg_cb=False)
    c["no-field-callback"] = decode_input(ld(3, every_wire), [path_spec([3])], field_cb=False)
    c["no-callbacks"] = decode_input(every_wire, msg_cb=False, field_cb=False)
    # Payloads for the packed walk: varints of every length, an 11-byte one, a cut
    # last element, and lengths that are not a multiple of 4 or 8.
    c["packed-varints"] = decode_input(ld(4, varint(0) + varint(300) + b"\xff" * 9 + b"\x01"))
    c["packed-varint-11-bytes"] = decode_input(ld(4, b"\x80" * 9 + b"\x81\x01" + b"\x05"))
    c["packed-varint-cut"] = decode_input(ld(4, b"\x01\x96"))
    c["packed-fixed-6-bytes"] = decode_input(ld(4, le32(1) + b"\x02\x00"))
    c["packed-fixed-12-bytes"] = decode_input(ld(4, le64(2) + le32(3)))
    return c


# --- roundtrip_fuzz and allocfail_fuzz: encoder calls --------------------------


def field_byte(f):
    if 0 <= f < 32:
        return f
    if 128 <= f < 0xF8:
        return f
    if -8 <= f < 0:
        return 0xF8 + (-f - 1)
    raise ValueError(f)


def op(kind, changed=False):
    return bytes([kind + 132 if changed else kind])


def e_bool(f, v):
    return op(0) + bytes([field_byte(f), 1 if v else 0])


def e_enum(f, v):
    return op(1) + bytes([field_byte(f)]) + struct.pack("<i", v)


def e_u32(f, v, later=None):
    return (op(2, later is not None) + bytes([field_byte(f), 4]) + le32(v) +
            (le32(later) if later is not None else b""))


def e_u32_short(f, v, k):
    return op(2) + bytes([field_byte(f), k]) + v.to_bytes(k, "little")


def e_u64(f, v, later=None):
    return (op(3, later is not None) + bytes([field_byte(f), 8]) + le64(v) +
            (le64(later) if later is not None else b""))


def e_f32(f, v, later=None):
    return op(4, later is not None) + bytes([field_byte(f)]) + le32(v) + (
        le32(later) if later is not None else b"")


def e_f64(f, v, later=None):
    return op(5, later is not None) + bytes([field_byte(f)]) + le64(v) + (
        le64(later) if later is not None else b"")


def e_string(f, text):
    return op(6) + bytes([field_byte(f), len(text)]) + text


def e_bytes(f, data):
    n = len(data)
    head = bytes([n]) if n < 0x80 else bytes([0x80 | (n >> 8), n & 0xFF])
    return op(7) + bytes([field_byte(f)]) + head + data


def e_start(f):
    return op(8) + bytes([field_byte(f)])


def e_end():
    return op(9)


def e_misuse(which):
    return op(10) + bytes([which])


def every_type(f0=1):
    return (e_bool(f0, True) + e_enum(f0 + 1, 5) + e_u32(f0 + 2, 150) + e_u64(f0 + 3, 1 << 40) +
            e_f32(f0 + 4, 0xDEADBEEF) + e_f64(f0 + 5, 0x0102030405060708) +
            e_string(f0 + 6, b"text") + e_bytes(f0 + 7, b"\x00\x01\x02"))


def roundtrip_cases():
    c = {}
    c["main-alone"] = b""
    c["bool-true-false"] = e_bool(1, True) + e_bool(2, False)
    c["enum-0-and-max"] = e_enum(1, 0) + e_enum(2, 0x7FFFFFFF)
    c["enum-negative-refused"] = e_enum(1, -1) + e_enum(2, 3)
    c["uint32-lengths"] = b"".join(e_u32_short(1, v, k) for v, k in
                                   [(0, 0), (127, 1), (128, 1), (300, 2), (0xFFFFFFFF, 4)])
    c["uint64-max"] = e_u64(1, 0xFFFFFFFFFFFFFFFF) + e_u64(2, 1 << 63)
    c["fixed32-fixed64"] = e_f32(1, 1) + e_f64(2, 0xFFFFFFFFFFFFFFFF)
    c["string-empty-and-text"] = e_string(1, b"") + e_string(2, "gr\u00fc\u00df".encode())
    c["string-invalid-utf8"] = e_string(1, b"\xff\xfe") + e_string(2, b"\xed\xa0\x80")
    c["string-cut-at-nul"] = e_string(1, b"ab\x00cd")
    c["bytes-empty"] = e_bytes(1, b"")
    c["bytes-300"] = e_bytes(1, bytes(range(256)) + bytes(44))
    c["every-type"] = every_type()
    c["every-field-number-0-31"] = b"".join(e_u32_short(f, f, 1) for f in range(32))
    c["field-numbers-high-bits-lost"] = (e_u32_short(128, 1, 1) + e_u32_short(0xF7, 2, 1) +
                                         e_u32_short(-1, 3, 1) + e_string(-8, b"neg"))
    c["field-16-to-31-every-type"] = every_type(16) + e_start(31) + every_type(20) + e_end()
    c["changed-after-append"] = (e_u32(1, 5, later=6) + e_u64(2, 7, later=8) +
                                 e_f32(3, 9, later=10) + e_f64(4, 11, later=12))
    c["nested-one"] = e_u32(1, 150) + e_start(3) + e_bytes(2, b"\x01\x02\x03") + e_end()
    c["nested-empty"] = e_start(1) + e_end()
    c["nested-siblings"] = (e_start(1) + e_bool(1, True) + e_end() + e_start(1) +
                            e_string(2, b"x") + e_end() + e_start(2) + e_end())
    c["nested-128-bytes-contents"] = e_start(1) + e_bytes(1, bytes(125)) + e_end()
    c["nested-every-type"] = e_start(5) + every_type() + e_start(6) + every_type() + e_end() + e_end()
    c["nested-left-open"] = e_start(1) + e_start(2) + e_bool(1, True)
    c["end-at-depth-0"] = e_end() + e_bool(1, True) + e_end()
    c["string-shares-path-with-nested"] = (e_start(3) + e_bool(1, True) + e_end() +
                                           e_string(3, b"\x08\x01"))
    for depth in (14, 15, 16, 17):
        body = b"".join(e_start(1 + (d % 3)) for d in range(depth))
        body += every_type()
        body += e_end() * depth
        c["nesting-%d-levels" % depth] = body
    c["nesting-16-fields-each-level"] = b"".join(e_start(2) + e_u32_short(1, d, 1)
                                                 for d in range(16)) + e_end() * 16
    for which, name in enumerate(["second-main", "null-text", "null-bytes", "null-uint32",
                                  "null-uint64", "null-fixed32", "null-fixed64", "bytes-2pow32",
                                  "null-encoder"]):
        c["misuse-" + name] = e_bool(1, True) + e_misuse(which) + e_bool(2, False)
    return c


def allocfail_input(picks, ops):
    return bytes([(len(picks) - 1) & 3]) + b"".join(struct.pack("<H", p) for p in picks) + ops


def allocfail_cases():
    c = {}
    nested = (every_type() + e_start(3) + every_type(4) + e_start(1) + e_string(2, b"deep") +
              e_end() + e_end())
    for p in range(4):
        c["first-allocations-%d" % p] = allocfail_input([p], nested)
    c["main-node-fails"] = allocfail_input([0], e_bool(1, True))
    c["encode-fails"] = allocfail_input([3], e_bool(1, True) + e_u32(2, 7))
    c["registration-fails"] = allocfail_input([4, 5], e_start(1) + e_bool(1, True) + e_end())
    c["read-string-fails"] = allocfail_input([5], e_string(1, b"text") + e_bool(2, True))
    c["read-bytes-fails"] = allocfail_input([5], e_bytes(1, b"\x01\x02"))
    c["read-empty-bytes-fails"] = allocfail_input([5], e_bytes(1, b""))
    c["four-failures"] = allocfail_input([1, 5, 9, 13], nested)
    c["last-allocations"] = allocfail_input([0xFFFF, 0xFFFE, 0xFFFD], nested)
    c["nested-start-fails-deep"] = allocfail_input(
        [16], b"".join(e_start(1) for _ in range(16)) + e_bool(1, True) + e_end() * 16)
    c["invalid-utf8-string"] = allocfail_input([2, 3], e_string(1, b"\xff") + e_string(2, b"ok"))
    c["misuse-between"] = allocfail_input([1, 2], e_bool(1, True) + e_misuse(0) + e_enum(2, -4) +
                                          e_end() + e_u64(3, 1))
    c["changed-after-append"] = allocfail_input(
        [1, 2, 3, 4], e_u32(1, 5, later=6) + e_u64(2, 7, later=8) + e_f32(3, 9, later=10) +
        e_f64(4, 11, later=12))
    return c


def write(name, cases):
    directory = os.path.join(HERE, name)
    os.makedirs(directory, exist_ok=True)
    for entry in os.listdir(directory):
        if not entry.startswith("regress-"):
            os.remove(os.path.join(directory, entry))
    for case, data in sorted(cases.items()):
        with open(os.path.join(directory, case), "wb") as f:
            f.write(data)
    print("%s: %d seeds" % (name, len(cases)))


def main():
    write("decode_fuzz", decode_cases())
    write("roundtrip_fuzz", roundtrip_cases())
    write("allocfail_fuzz", allocfail_cases())


if __name__ == "__main__":
    main()
