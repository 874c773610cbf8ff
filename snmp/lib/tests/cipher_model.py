#!/usr/bin/env python3
"""A model of the SNMP payload cipher written from its description alone,
to check the library against. Reads lines "<key hex> <text hex>" (empty
ones written "-") from the file named last on the command line and writes
the transformed text in hex, one line each. Before the file: the
registers' constants as hexadecimal numbers (maskA maskB maskC fillA fillB
fillC), then the default key as text."""
import sys

WIDTHS = (19, 13, 7)


def step(reg, width, mask):
    """One clock of a register; returns (new value, bit shifted out)."""
    top = 1 << (width - 1)
    if reg & 1:
        return ((reg ^ mask) >> 1) | top, 1
    return (reg >> 1) & (top - 1), 0


def seed(key, fills, default):
    if not key:
        key = default
    k = [key[i % len(key)] for i in range(5)]
    a = (k[0] << 11) | (k[1] << 3) | (k[2] >> 5)
    b = ((k[2] & 0x1F) << 8) | k[3]
    c = k[4] >> 1
    regs = [a, b, c]
    return [r if r else f for r, f in zip(regs, fills)]


def transform(key, text, masks, fills, default):
    a, b, c = seed(key, fills, default)
    out = bytearray()
    for byte in text:
        bout, cout = b & 1, c & 1
        stream = 0
        for _ in range(8):
            a, abit = step(a, WIDTHS[0], masks[0])
            if abit:
                b, bout = step(b, WIDTHS[1], masks[1])
            else:
                c, cout = step(c, WIDTHS[2], masks[2])
            stream = ((stream << 1) | (bout ^ cout)) & 0xFF
        out.append(byte ^ stream)
    return bytes(out)


def main():
    numbers = [int(v, 16) for v in sys.argv[1:7]]
    masks, fills = numbers[:3], numbers[3:6]
    default = sys.argv[7].encode("ascii")
    with open(sys.argv[8], encoding="ascii") as lines:
        data = lines.readlines()
    for line in data:
        parts = line.split()
        if len(parts) != 2:
            continue
        key = b"" if parts[0] == "-" else bytes.fromhex(parts[0])
        text = b"" if parts[1] == "-" else bytes.fromhex(parts[1])
        result = transform(key, text, masks, fills, default)
        print(result.hex() if result else "-")


if __name__ == "__main__":
    main()
