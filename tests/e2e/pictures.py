"""Screenshots as pixels: a binary PPM of any depth read into 8-bit RGB, the boxes the
checks look into, and the result bar's total read back digit by digit against the
program's own digit pictures."""
from pathlib import Path

from common import FRAME_TOTAL_LEFT, Failure

class Picture:
    """A screenshot as RGB pixels, 8 bits each, from a binary PPM of any maxval (one byte a
    sample up to 255, two above)."""

    def __init__(self, ppm: bytes):
        # The header: magic, width, height, maxval, each after whitespace (and comments),
        # then one whitespace byte and the pixels, which may start with a whitespace byte.
        fields, at = [], 0
        while len(fields) < 4:
            while ppm[at:at + 1].isspace() or ppm[at:at + 1] == b"#":
                if ppm[at:at + 1] == b"#":
                    at = ppm.index(b"\n", at)
                at += 1
            end = at
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[at:end])
            at = end
        if fields[0] != b"P6":
            raise Failure(f"not a binary PPM: {fields[0]!r}")
        self.width, self.height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
        raw = ppm[at + 1:]
        if maxval == 255:
            self.data = raw
        elif maxval < 256:
            scale = bytes(min(255, (v * 255 + maxval // 2) // maxval) for v in range(256))
            self.data = raw.translate(scale)
        else:
            self.data = bytes((int.from_bytes(raw[i:i + 2], "big") * 255 + maxval // 2) // maxval
                              for i in range(0, len(raw), 2))

    def rgb(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def colours(self, box):
        """The set of colours inside the box (x0, y0, x1, y1)."""
        x0, y0, x1, y1 = box
        return {self.rgb(x, y) for y in range(y0, y1) for x in range(x0, x1)}

    def differs(self, other: "Picture", box):
        """Whether any pixel inside the box (x0, y0, x1, y1) differs from the other's."""
        x0, y0, x1, y1 = box
        stride = self.width * 3
        return any(self.data[y * stride + x0 * 3:y * stride + x1 * 3] !=
                   other.data[y * stride + x0 * 3:y * stride + x1 * 3] for y in range(y0, y1))

    def count(self, box, predicate):
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if predicate(*self.rgb(x, y)))


def is_red(r, g, b):
    return r > 200 and g < 80 and b < 80


def digit_patterns(resources: Path):
    """The 9x13 digit pictures as sets of red pixels, read from their 4-bit bitmaps."""
    patterns = {}
    for digit in range(10):
        data = (resources / f"{5100 + digit}.bmp").read_bytes()
        offset = int.from_bytes(data[10:14], "little")
        width, height = int.from_bytes(data[18:22], "little"), int.from_bytes(data[22:26], "little")
        stride = ((width * 4 + 31) // 32) * 4
        red = set()
        for row in range(height):
            line = data[offset + (height - 1 - row) * stride:]
            for x in range(width):
                nibble = (line[x // 2] >> (4 if x % 2 == 0 else 0)) & 0xF
                if nibble == 9:
                    red.add((x, row))
        patterns[digit] = red
    return patterns


def read_total(picture: Picture, patterns) -> str:
    digits = ""
    for left in (8, 48, 88):  # hundreds, tens, ones
        x0 = FRAME_TOTAL_LEFT + left
        red = set()
        for sy in range(13):
            for sx in range(9):
                x = x0 + int((sx + 0.5) * 41 / 9)
                y = int((sy + 0.5) * 65 / 13)
                if is_red(*picture.rgb(x, y)):
                    red.add((sx, sy))
        best = min(patterns, key=lambda d: len(patterns[d] ^ red))
        digits += str(best) if len(patterns[best] ^ red) <= 4 else "?"
    return digits

