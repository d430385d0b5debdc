#!/usr/bin/env python3
"""A model of plain text output in the built-in font, made from the glyph source alone.

    print_model.py GLYPHS.txt < commands

The commands, one a line: "display W H RRGGBB", "margins LEFT RIGHT", "colour RRGGBB", "print TEXT" (the text
as hex bytes, drawn at the text cursor: a newline returns to the left margin one line down) and "textout X Y TEXT"
(drawn at X, Y: a newline returns to X). Prints the picture as rows of RRGGBB words, then "cursor X Y".
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fonts"))
import gen_topaz  # noqa: E402  (the glyph source's reader, and the code-to-cell map)


def main():
    cells = gen_topaz.parse(sys.argv[1])
    width = height = 0
    picture = []
    colour = 0xFFFFFF
    left, right = 0, 0
    cursor = [0, 0]

    def glyph(code, x, y):
        cell = gen_topaz.cell_of(code)
        rows = cells[cell if cell is not None else 96]
        for r in range(8):
            for c in range(8):
                if rows[r][c] and 0 <= x + c < width and 0 <= y + r < height:
                    picture[y + r][x + c] = colour

    def run(text, x, y, start):
        for code in text:
            if code == 10:
                x, y = start, y + 8
            else:
                glyph(code, x, y)
                x += 8
        return x, y

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "display":
            width, height = int(words[1]), int(words[2])
            picture = [[int(words[3], 16)] * width for _ in range(height)]
            left, right = 0, width - 1
        elif words[0] == "margins":
            left, right = int(words[1]), int(words[2])
            cursor = [left, 0]
        elif words[0] == "colour":
            colour = int(words[1], 16)
        elif words[0] == "print":
            cursor = list(run(bytes.fromhex(words[1]), cursor[0], cursor[1], left))
        elif words[0] == "textout":
            run(bytes.fromhex(words[3]), int(words[1]), int(words[2]), int(words[1]))
    for row in picture:
        print(" ".join(f"{p:06x}" for p in row))
    print(f"cursor {cursor[0]} {cursor[1]}")


if __name__ == "__main__":
    main()
