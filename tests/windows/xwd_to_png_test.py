#!/usr/bin/env python3
"""xwd_to_png against small dumps made here: both byte orders, 24 and 32 bits, a crop, and the dumps
it must refuse with a clear error."""

import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwd_to_png  # noqa: E402

# Red, green, blue, white / black, grey, a dark red, yellow: 4x2 pixels.
PIXELS = [[(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)],
          [(0, 0, 0), (128, 128, 128), (100, 0, 0), (255, 255, 0)]]


def make_xwd(bits_per_pixel=32, byte_order=0, pad=4, name=b"root\0", ncolors=2, version=7, fmt=2):
    width, height = len(PIXELS[0]), len(PIXELS)
    step = bits_per_pixel // 8
    bytes_per_line = width * step + pad
    header_size = 100 + len(name)
    fields = [header_size, version, fmt, 24, width, height, 0, byte_order, 32, byte_order, 32,
              bits_per_pixel, bytes_per_line, 4, 0xFF0000, 0x00FF00, 0x0000FF, 8, 256, ncolors,
              width, height, 0, 0, 0]
    data = struct.pack(">25I", *fields) + name + b"\x00" * (12 * ncolors)
    endian = "little" if byte_order == 0 else "big"
    for row in PIXELS:
        mask = (1 << bits_per_pixel) - 1
        line = b"".join((((r << 16) | (g << 8) | b) & mask).to_bytes(step, endian) for r, g, b in row)
        data += line + b"\xEE" * pad
    return data


def decode_png(png):
    """The (width, height, rows of RGB triples) of an 8-bit RGB PNG with filter 0 on every row."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks = 8, {}
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        payload = png[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", png[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + payload) & 0xFFFFFFFF, kind
        chunks[kind] = chunks.get(kind, b"") + payload
        pos += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, colour) == (8, 2)
    raw = zlib.decompress(chunks[b"IDAT"])
    rows = []
    for y in range(height):
        line = raw[y * (1 + width * 3):(y + 1) * (1 + width * 3)]
        assert line[0] == 0
        rows.append([tuple(line[1 + x * 3:4 + x * 3]) for x in range(width)])
    return width, height, rows


class XwdToPng(unittest.TestCase):
    def test_formats_give_the_same_pixels(self):
        for bits in (24, 32):
            for order in (0, 1):
                with self.subTest(bits=bits, byte_order=order):
                    png = xwd_to_png.xwd_to_png(make_xwd(bits, order))
                    self.assertEqual(decode_png(png), (4, 2, PIXELS))

    def test_crop_keeps_the_part_asked_for(self):
        png = xwd_to_png.xwd_to_png(make_xwd(), crop=(1, 1, 3, 1))
        self.assertEqual(decode_png(png), (3, 1, [PIXELS[1][1:4]]))

    def test_refused_dumps(self):
        cases = {
            "short": make_xwd()[:50],
            "version": make_xwd(version=6),
            "format": make_xwd(fmt=1),
            "bits": make_xwd(bits_per_pixel=16),
            "truncated pixels": make_xwd()[:-20],
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(xwd_to_png.XwdError):
                    xwd_to_png.xwd_to_png(data)
        with self.assertRaises(xwd_to_png.XwdError):
            xwd_to_png.xwd_to_png(make_xwd(), crop=(2, 0, 3, 1))
        for text in ("1,2,3", "a,b,c,d", "0,0,0,5", "-1,0,2,2"):
            with self.subTest(crop=text), self.assertRaises(xwd_to_png.XwdError):
                xwd_to_png.parse_crop(text)

    def test_command_line(self):
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "in.xwd")
            target = os.path.join(folder, "out.png")
            with open(source, "wb") as out:
                out.write(make_xwd())
            self.assertEqual(xwd_to_png.main([source, target, "--crop", "0,0,2,2"]), 0)
            with open(target, "rb") as result:
                self.assertEqual(decode_png(result.read()), (2, 2, [PIXELS[0][:2], PIXELS[1][:2]]))
            self.assertEqual(xwd_to_png.main([os.path.join(folder, "missing.xwd"), target]), 1)


if __name__ == "__main__":
    unittest.main()
