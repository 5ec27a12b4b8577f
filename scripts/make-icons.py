#!/usr/bin/env python3
"""Writes the listing icons: 16x16 pictures drawn below as text, as
- icons/*.xbm, the server's built-in set (X bitmaps, under the names it
  gives them), which is installed and served from ServerRoot/icons;
- examples/icons/*.gif, the GIF89a set (transparent background) that the
  example set-up names with its Add*Icon lines.
The files are committed; run this again only to change them. Arguments: the
directory for the GIF pictures, then the one for the bitmaps."""
import os
import sys

# Palette: '.' transparent, '#' black, '+' grey, 'o' white.
PALETTE = {".": 0, "#": 1, "+": 2, "o": 3}
COLOURS = bytes([255, 255, 255, 0, 0, 0, 128, 128, 128, 255, 255, 255])

PAGE = [
    "..#########.....",
    "..#ooooooo##....",
    "..#ooooooo#o#...",
    "..#ooooooo####..",
    "..#oooooooooo#..",
    "..#oooooooooo#..",
    "..#oooooooooo#..",
    "..#oooooooooo#..",
    "..#oooooooooo#..",
    "..#oooooooooo#..",
    "..#oooooooooo#..",
    "..#oooooooooo#..",
    "..#oooooooooo#..",
    "..#oooooooooo#..",
    "..############..",
    "................",
]

# Marks drawn on the page, 8 by 8 from row 5, column 4.
MARKS = {
    "text": ["########", "........", "######..", "........", "#######.", "........", "#####...", "........"],
    "unknown": ["..####..", ".##..##.", ".....##.", "....##..", "...##...", "...##...", "........", "...##..."],
    "binary": [".#...#..", "##..#.#.", ".#..#.#.", ".#...#..", "..#...#.", ".#.#.##.", ".#.#..#.", "..#...#."],
    "image": ["......##", "......##", "........", "...#....", "..###...", ".#####.#", "########", "########"],
    "movie": ["#+#+#+#+", "########", "#oo##oo#", "#oo##oo#", "#oo##oo#", "########", "#+#+#+#+", "........"],
    "sound": ["....####", "....#..#", "....#..#", "....#..#", "..###.##", ".####.##", ".####...", "..##...."],
    "compressed": ["########", "..#..#..", ".#..#...", "#..#....", ".#..#...", "..#..#..", "########", "........"],
    "index": ["#.######", "........", "#.######", "........", "#.######", "........", "#.######", "........"],
    "index2": ["..###...", ".#...#..", ".#...#..", ".#...#..", "..###...", "....##..", ".....##.", "......##"],
}

SHAPES = {
    "blank": ["." * 16] * 16,
    "directory": [
        "................",
        "................",
        "................",
        ".#####..........",
        "#+++++#.........",
        "#++++++#######..",
        "#++++++++++++#..",
        "#++++++++++++#..",
        "#++++++++++++#..",
        "#++++++++++++#..",
        "#++++++++++++#..",
        "#++++++++++++#..",
        "#++++++++++++#..",
        "##############..",
        "................",
        "................",
    ],
    "back": [
        "................",
        ".......##.......",
        "......####......",
        ".....######.....",
        "....########....",
        "...##########...",
        "..####.##.####..",
        ".###...##...###.",
        ".......##.......",
        ".......##.......",
        ".......##.......",
        ".......##.......",
        ".......##.......",
        ".......##.......",
        ".......##.......",
        "................",
    ],
    "tar": [
        "................",
        "................",
        "...##########...",
        "..#++++++++++#..",
        ".##############.",
        ".#++++++++++++#.",
        ".#++++++++++++#.",
        ".#+++++##+++++#.",
        ".#++++####++++#.",
        ".#+++++##+++++#.",
        ".#++++++++++++#.",
        ".#++++++++++++#.",
        ".#++++++++++++#.",
        ".##############.",
        "................",
        "................",
    ],
    "telnet": [
        "................",
        "################",
        "#++++++++++++++#",
        "#+############+#",
        "#+#oo#########+#",
        "#+##oo########+#",
        "#+#oo##ooo####+#",
        "#+############+#",
        "#+############+#",
        "#+############+#",
        "#++++++++++++++#",
        "################",
        "......####......",
        "....########....",
        "................",
        "................",
    ],
}


def page_with(mark):
    rows = [list(r) for r in PAGE]
    for i, line in enumerate(mark):
        for j, c in enumerate(line):
            if c != ".":
                rows[5 + i][4 + j] = c
    return ["".join(r) for r in rows]


def lzw(indices, min_code_size=2):
    """The LZW code stream of GIF for these colour indices."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bits, nbits = bytearray(), 0, 0

    def put(code, width):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    def reset():
        return {(i,): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = reset()
    put(clear, width)
    run = ()
    for k in indices:
        longer = run + (k,)
        if longer in table:
            run = longer
            continue
        put(table[run], width)
        if next_code < 4096:
            table[longer] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            put(clear, width)
            table, next_code, width = reset()
        run = (k,)
    if run:
        put(table[run], width)
    put(end, width)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(rows):
    height, width = len(rows), len(rows[0])
    indices = [PALETTE[c] for row in rows for c in row]
    data = lzw(indices)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    return (b"GIF89a" + width.to_bytes(2, "little") + height.to_bytes(2, "little")
            + bytes([0x81, 0, 0]) + COLOURS                       # a global table of 4 colours
            + b"\x21\xf9\x04\x01\x00\x00\x00\x00"                 # colour 0 is transparent
            + b"\x2c" + bytes(4) + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\x00"
            + b"\x02" + blocks + b"\x00" + b"\x3b")


def xbm(name, rows):
    """An X bitmap: black is set, white and transparent are not, and grey is
    every other pixel. Each row is whole bytes, the leftmost pixel in the
    lowest bit."""
    height, width = len(rows), len(rows[0])
    data = []
    for y, row in enumerate(rows):
        for start in range(0, width, 8):
            byte = 0
            for bit, c in enumerate(row[start:start + 8]):
                if c == "#" or c == "+" and (start + bit + y) % 2 == 0:
                    byte |= 1 << bit
            data.append("0x%02x" % byte)
    lines = [", ".join(data[i:i + 12]) for i in range(0, len(data), 12)]
    return ("#define %s_width %d\n#define %s_height %d\nstatic unsigned char %s_bits[] = {\n   %s};\n"
            % (name, width, name, height, name, ",\n   ".join(lines))).encode("ascii")


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    gif_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "examples", "icons")
    xbm_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(top, "icons")
    pictures = dict(SHAPES)
    pictures.update({name: page_with(mark) for name, mark in MARKS.items()})
    for target, suffix, encode in ((gif_dir, ".gif", lambda name, rows: gif(rows)), (xbm_dir, ".xbm", xbm)):
        os.makedirs(target, exist_ok=True)
        for name, rows in sorted(pictures.items()):
            assert len(rows) == 16 and all(len(r) == 16 for r in rows), name
            with open(os.path.join(target, name + suffix), "wb") as f:
                f.write(encode(name, rows))


if __name__ == "__main__":
    main()
