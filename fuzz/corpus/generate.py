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
# protoc-written messages of the zelpb tests, some taken whole as seeds.
STANDARD_FIXTURES = os.path.join(HERE, "..", "..", "tests", "zelpb", "standard")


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


# Standard tags, as other libraries write them: the key as a varint, so that fields past
# 15 take two bytes or more. Below 16 they are the one-byte tags.


def stag(field, wire):
    return varint((field << 3) | wire)


def svf(field, value):
    return stag(field, 0) + varint(value)


def sld(field, payload):
    return stag(field, 2) + varint(len(payload)) + payload


def group(field, body):
    return stag(field, 3) + body + stag(field, 4)


def fixture(name):
    with open(os.path.join(STANDARD_FIXTURES, name), "rb") as f:
        return f.read()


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


# --- the zelpb tool: tool_text_fuzz, tool_dump_fuzz, tool_framing_fuzz, tool_schema_fuzz


def vf(field, value):
    return tag(field, 0) + varint(value)


def zigzag(v):
    return (v << 1) ^ (v >> 63) if v >= 0 else ((-v) << 1) - 1


TEXT_FORM = (
    '1: 150\n2: 0x0000002a\n3: 0x000000000000002a\n4: "text\\n"\n5: b"\\x00\\xff"\n'
    "6 {\n  1: 1\n}\n# a comment\n7: -7\n8: -7z\n9: 1.5f\n10: 1.5\n11: [1, -2, 3z]\n")


def text_cases():
    """Three bytes of dump options (as tool_dump_fuzz takes them; 32 in the first: hex
    digits), then the text."""
    texts = {
        "text-form": (0, TEXT_FORM),
        "high-fields": (0, '16: 7\n31: "last"\n0: 1\n'),
        "escapes": (0, '4: "\\u00e9\\303\\251\\t\\"\\\\"\n5: b"\\001\\x7f"\n'),
        "floats": (0, "1: nanf\n2: inff\n3: -inff\n4: 1e300\n5: -0.0\n6: nan\n7: -inf\n"),
        "packed-fixed": (0, "1: [0x00000001, 0xffffffff]\n2: [0x0000000000000001]\n"),
        "packed-floats": (0, "1: [1.5f, -inff, nanf]\n2: [1.5, 1e-300]\n"),
        "packed-varints": (0, "1: [0, 127, 128, 18446744073709551615, -1, -9223372036854775808z]\n"),
        "nested": (0, "1 {\n  2 {\n    3 {\n      4: 1\n    }\n  }\n}\n5 {\n}\n"),
        "empty": (0, ""),
        "delimited": (1, '1: 150\n---\n2: "ab"\n---\n---\n3 {\n  1: 1\n}\n'),
        "grpc": (2, '1: 150\n---\n2: "ab"\n'),
        "hex": (32, "08 96 01  # a varint\n1a 03\n08 96 01\n"),
        "hex-odd": (32, "08 9"),
        "quoted-list": (0, '1: ["a", "b"]\n2: [1, b"x"]\n'),
    }
    c = {name: bytes([flags, 0, 0]) + text.encode() for name, (flags, text) in texts.items()}
    pinned = ('1: b"\\x01\\x96\\x01"\n2: "abc"\n3: 5\n4: b"\\x01\\x00\\x00\\x00"\n'
              '6 {\n  1: 7\n  2: b"\\x03"\n}\n7: 0x3fc00000\n')
    c["pins"] = bytes([0, 0xFF, 0]) + pinned.encode()
    c["pins-annotated"] = bytes([12, 0xFF, 0]) + pinned.encode()
    c["msg-paths"] = bytes([0, 0, 0x0F]) + b"8 {\n  1 {\n    2: 1\n  }\n}\n9: b\"\\x08\"\n"
    return c


def dump_input(message, framing=0, offsets=False, annotate=False, own_tags=False, pins=0,
               msgs=0):
    flags = framing | (4 if offsets else 0) | (8 if annotate else 0) | (16 if own_tags else 0)
    return bytes([flags, pins, msgs]) + message


def tool_messages():
    return {
        "varint": vf(1, 150),
        "every-wire-type": vf(1, 150) + tag(2, 5) + le32(42) + tag(3, 1) + le64(1 << 40) +
        ld(4, "Küche".encode()) + ld(5, b"\x00\x01\xfe\xff") + ld(6, vf(1, 1) + ld(2, b"x")),
        "high-fields": bytes([0x80]) + varint(7) + ld(31, b"last"),
        "field-zero": vf(0, 1),
        "packed-looking": ld(1, varint(1) + varint(150) + varint(1 << 63)),
        "deep": ld(1, ld(1, ld(1, ld(1, vf(1, 1))))),
        "text-or-message": ld(1, b"hi there"),
    }


def dump_cases():
    """Three bytes of options (flags, --as pins, --msg paths), then the message."""
    c = {}
    for name, message in tool_messages().items():
        c[name] = dump_input(message)
    c["annotated"] = dump_input(tool_messages()["every-wire-type"], offsets=True, annotate=True)
    c["own-tags"] = dump_input(tool_messages()["high-fields"], own_tags=True)
    pinned = (ld(1, varint(1) + varint(300)) + ld(2, b"abc") + vf(3, zigzag(-3)) +
              ld(4, le32(1) + le32(2)) + ld(5, le64(0x3FF8000000000000)) +
              ld(6, vf(1, (1 << 64) - 1) + ld(2, varint(3))) + tag(7, 5) + le32(0x3FC00000))
    c["pins"] = dump_input(pinned, pins=0xFF)
    msgs = ld(8, vf(1, 1) + ld(1, vf(2, 2))) + ld(9, b"\x08\x01") + ld(10, ld(2, vf(1, 5)))
    c["msg-paths"] = dump_input(msgs, msgs=0x0F)
    stream = varint(3) + vf(1, 150) + varint(0) + varint(2) + vf(2, 1)
    c["delimited"] = dump_input(stream, framing=1)
    grpc = (b"\x00" + struct.pack(">I", 3) + vf(1, 150) + b"\x00" + struct.pack(">I", 0))
    c["grpc"] = dump_input(grpc, framing=2)
    # Standard tags, which the dump takes where only they read the message whole.
    # Read whole in either: field 16 = 128 in standard tags, field 16 = 1 twice in
    # one-byte tags, where the one-byte reading is taken.
    c["standard-both-read"] = dump_input(svf(16, 128))
    # Fields past 15 of another library, as the README shows them.
    c["standard-past-fifteen"] = dump_input(svf(9, 42) + svf(15, 137) + svf(79, 1) + svf(80, 12) +
                                            sld(267, b"lalaalala"))
    # A group inside a group, and a group whose end never comes.
    c["standard-groups"] = dump_input(group(1, vf(2, 1) + group(3, vf(4, 2))))
    c["standard-group-unclosed"] = dump_input(stag(1, 3) + vf(2, 1))
    # A stream whose message is a group: each message read in its own reading.
    c["standard-group-stream"] = dump_input(varint(4) + group(1, vf(2, 1)), framing=1)
    # protoc's messages of the tests, whole: every tag length from one to five bytes
    # (boundaries.pb), and an OSM HeaderBlock (osm_header.pb).
    c["standard-boundaries"] = dump_input(fixture("boundaries.pb"))
    c["standard-osm-header"] = dump_input(fixture("osm_header.pb"))
    return c


def framing_cases():
    """A flags byte (0 base64 text, 1 bytes to base64, 2 a stream, 3 headers; 4: gRPC;
    8: --json), then its bytes."""
    stream = varint(3) + vf(1, 150) + varint(0) + varint(2) + vf(2, 1)
    grpc = b"\x00" + struct.pack(">I", 3) + vf(1, 150) + b"\x00" + struct.pack(">I", 0)
    return {
        "base64": b"\x00AAAAAAMIlgEAAAAABBICYWI=",
        "base64-url": b"\x00-_8\n\t CJYB",
        "base64-padding": b"\x00QQ==\r\nQUI=",
        "base64-bad": b"\x00QQ=A",
        "to-base64": b"\x01\x00\xff\xfe\xfd\xfc",
        "delimited": b"\x02" + stream,
        "delimited-json": b"\x0a" + stream,
        "grpc": b"\x06" + grpc,
        "grpc-json": b"\x0e" + grpc,
        "headers": b"\x03\x00\x00\x00\x01\x00\xff\xff\xff\xff\xff\xff\xff\x7f\x07",
    }


def schema_messages():
    reading = ld(1, b"dev-1") + vf(2, zigzag(-3)) + tag(3, 1) + struct.pack("<d", 21.5) + vf(4, 2)
    value = ld(1, ld(1, b"k") + ld(2, tag(2, 1) + struct.pack("<d", 1.0)))
    return {
        "counts": ld(1, ld(1, b"a") + vf(2, 150)) + ld(1, ld(1, "é".encode()) + vf(2, (1 << 64) - 1)),
        "names": ld(2, vf(1, 7) + ld(2, b"seven")) + ld(2, vf(1, (1 << 64) - 1) + ld(2, b"")),
        "readings": ld(3, vf(1, 3) + ld(2, reading)),
        "flags": ld(4, vf(1, 1) + ld(2, b"\x00\xff")),
        "levels": ld(5, vf(1, zigzag(-2)) + vf(2, 2)) + ld(5, vf(2, 9)),
        "packed": ld(6, varint((1 << 64) - 1) + varint(1)) + ld(7, varint((1 << 64) - 1)) +
        ld(8, varint(3)) + ld(9, le32(1) + le32(2)) + ld(10, struct.pack("<d", 1.5)) +
        ld(11, struct.pack("<f", 2.5)) + ld(12, b"\x01\x00") + ld(13, b"\x01\x02\x05"),
        "unpacked": vf(14, 1) + vf(14, 2) + vf(6, 3) + vf(7, 4),
        "unpacked-packed": ld(14, varint(1) + varint((1 << 32) - 1)) + ld(14, b"") + vf(14, 3),
        "oneof-text": ld(15, b"hi"),
        "oneof-number": vf(16, 5),
        "oneof-reading": ld(17, reading),
        "oneof-blob": ld(18, b"\xff"),
        "timestamp": ld(19, vf(1, 1700000000) + vf(2, 5000)),
        "duration": ld(20, vf(1, (1 << 64) - 3) + vf(2, (1 << 64) - 500000000)),
        "wrappers": ld(21, vf(1, 1 << 63)) + ld(22, ld(1, b"x")) + ld(26, ld(1, b"\x00")),
        "struct": ld(23, value),
        "value": ld(24, ld(6, ld(1, vf(1, 0)) + ld(1, ld(3, b"s")) + ld(1, vf(4, 1)))),
        "field-mask": ld(25, ld(1, b"a.b_c") + ld(1, b"d")),
        "any": ld(27, ld(1, b"type.googleapis.com/zelfuzz.Reading") + ld(2, ld(1, b"d"))),
        "history": ld(28, reading) + ld(28, ld(6, reading)),
        "child": ld(29, ld(1, ld(1, b"a") + vf(2, 1)) + ld(29, vf(16, 1))),
        "stamp": tag(30, 1) + le64(12345),
        "fixed-map": ld(31, tag(1, 5) + le32(7) + tag(2, 1) + le64((1 << 64) - 1)),
        "unknown-field": vf(29, 1) + tag(30, 5) + le32(1),
    }


def schema_cases():
    """A flags byte (1, 2: the framing; 4: --offsets; 8: the rest is text), then the
    message or the text."""
    c = {}
    for name, message in schema_messages().items():
        c[name] = b"\x00" + message
    c["delimited"] = b"\x01" + varint(4) + ld(15, b"hi") + varint(0)
    c["grpc"] = b"\x02\x00" + struct.pack(">I", 4) + ld(15, b"hi")
    c["offsets"] = b"\x04" + schema_messages()["readings"]
    texts = {
        "text-map": 'counts { key: "a" value: 150 }\nnames { key: 7 value: "seven" }\n',
        "text-scalars": "big: 1\nbig: 18446744073709551615\nsmall: -1\nzigzag: -5\n"
        "doubles: 1.5\nfloats: -inf\nbools: true\nlevel_list: HIGH\nlevel_list: 7\n",
        "text-oneof": 'text: "hi"\nreading {\n  device_id: "d"\n  level: LOW\n}\n',
        "text-known": "at {\n  seconds: 5\n  nanos: 1\n}\ntook {\n  seconds: -1\n}\n"
        'label {\n  value: "x"\n}\n',
        "text-by-number": '1: "not a map entry"\n6: 5\n',
        "text-spellings": 'big: 0x10\nsmall: 010\nsmall: -0x10\ndoubles: 1e3\ndoubles: inf\n'
        'floats: 1.5e-45\nbools: t\nbools: True\nlevel_list: 2\ntext: "\\x41\\101\\u00e9"\n'
        'blob: "\\xff"\n',
        "text-nested": 'child {\n  child {\n    number: 1\n  }\n}\nvalue {\n  number_value: 1\n}\n'
        'extra {\n  fields {\n    key: "k"\n    value {\n      string_value: "v"\n    }\n  }\n}\n'
        "maybe {\n  value: -1\n}\nflags {\n  key: true\n  value: \"\\000\"\n}\n",
        "text-lists": 'farthest: ["a", \'b\' "c", "\\377\\000"]\nfarthest: []\n'
        'history: [{device_id: "d"}, <nested: [{raw: "\\001"}]>]\nhistory: []\n'
        "big: [1, 2]\nunpacked: [3]\n",
        "text-unpacked-list": "unpacked: [1, 4294967295]\nunpacked: []\nunpacked: 3\n"
        "14: [4, 5]\n",
    }
    for name, text in texts.items():
        c[name] = b"\x08" + text.encode()
    c["text-delimited"] = b"\x09" + b'text: "a"\n---\nnumber: 5\n'
    # JSON for encode --json --schema: lists of each scalar kind, maps of each key kind,
    # the well-known types, and the rest of the message.
    jsons = {
        "json-lists": '{"big":["18446744073709551615"],"small":[-1,2],"zigzag":["-9"],'
        '"fixed":[7],"doubles":["NaN",-0,1e300],"floats":["-Infinity"],"bools":[true],'
        '"levelList":["LOW",2],"unpacked":[3],"text":"caf\\u00e9\\u0000"}',
        "json-maps": '{"counts":{"a":1,"b":-2},"names":{"-5":"x"},"readings":{"7":'
        '{"deviceId":"d","delta":-3,"value":1.5,"level":"HIGH","nested":[{"raw":"AP8="}]}},'
        '"flags":{"true":"AQ=="}}',
        "json-well-known": '{"at":"2024-06-10T06:13:20.005Z","took":"-1.5s","number":"12"}',
        "json-rest": '{"maybe":"5","label":"l","extra":{"k":[1,null,{"z":"y"}]},'
        '"value":null,"mask":"fooBar,a.b","raw":"AQ==","any":{"@type":'
        '"type.googleapis.com/zelfuzz.Reading","deviceId":"q"},"history":[{},{"delta":1}],'
        '"child":{"stamp":"9"},"fixedMap":{"4":"-4"}}',
    }
    for name, text in jsons.items():
        c[name] = b"\x10" + text.encode()
    # The fields past 31, which only standard tags carry: far (2047, a two-byte tag) and
    # farthest (536,870,911, five bytes).
    c["standard-far"] = b"\x00" + svf(2047, zigzag(-2)) + sld(536870911, b"hi")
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
    write("tool_text_fuzz", text_cases())
    write("tool_dump_fuzz", dump_cases())
    write("tool_framing_fuzz", framing_cases())
    write("tool_schema_fuzz", schema_cases())


if __name__ == "__main__":
    main()
