#!/usr/bin/env python3
"""Prints the rows of text/windows_names.cpp's case table: how Windows folds letter case in file
names for the letters code page 932 holds beyond ASCII (Greek, Cyrillic, full-width Latin) and
for Latin-1 and Latin Extended-A, from Unicode's simple upper-case mapping, which Windows' own
upper-case table follows in these blocks. Mappings from a non-ASCII letter onto ASCII (the dotless
i, the long s) are left out: Windows does not fold those onto I and S in file names.
    python3 scripts/name_case_table.py
Python 3 standard library only."""

BLOCKS = [(0x0061, 0x007A), (0x00E0, 0x00FF), (0x0100, 0x017F), (0x0370, 0x03FF), (0x0400, 0x04FF),
          (0xFF41, 0xFF5A)]


def mappings():
    for first, last in BLOCKS:
        for code in range(first, last + 1):
            upper = chr(code).upper()
            if len(upper) != 1 or upper == chr(code):
                continue
            if code >= 0x80 and ord(upper) < 0x80:
                continue
            yield code, ord(upper)


def rows():
    """Runs of (first, last, step, delta): every step-th unit from first to last maps to unit + delta."""
    runs = []
    for code, upper in mappings():
        delta = upper - code
        if runs:
            first, last, step, d = runs[-1]
            if d == delta and (step == 0 or code - last == step) and code - last in (1, 2):
                runs[-1] = (first, code, code - last, d)
                continue
        runs.append((code, code, 0, delta))
    return [(f, l, s or 1, d) for f, l, s, d in runs]


if __name__ == "__main__":
    for first, last, step, delta in rows():
        print(f"    {{0x{first:04X}, 0x{last:04X}, {step}, {delta}}},")
