#!/usr/bin/env python3
"""Code 128 check characters, written apart from the handler's code.

Each input line holds the symbol values of a symbol, in hexadecimal, from
its start character up to (not including) the check character. Prints the
check character of each line in hexadecimal: the start value plus each
following value weighted by its position, modulo 103.
"""
import sys

for line in sys.stdin:
    values = [int(v, 16) for v in line.split()]
    if not values:
        continue
    total = values[0] + sum(position * value for position, value in enumerate(values) if position > 0)
    print("%02X" % (total % 103))
