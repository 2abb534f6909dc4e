#!/usr/bin/env python3
"""Converts an X window dump (what `xwd` writes) to PNG, with no imaging library.

Reads ZPixmap dumps of 24 or 32 bits per pixel (what an Xvfb screen of depth 24 gives), in either
byte order, and writes an 8-bit RGB PNG. Used for the documentation's pictures of the windows.

    xwd_to_png.py IN.xwd OUT.png [--crop x,y,w,h]

As a module: `xwd_to_png(data, crop=None) -> bytes` and `convert(in_path, out_path, crop=None)`.
"""

import argparse
import struct
import sys
import zlib

XWD_FILE_VERSION = 7
Z_PIXMAP = 2
HEADER_FIELDS = 25


class XwdError(ValueError):
    pass


def _shift_and_width(mask):
    if mask == 0:
        raise XwdError("a colour mask is empty")
    shift = (mask & -mask).bit_length() - 1
    width = (mask >> shift).bit_length()
    return shift, width


def _channel(pixel, shift, width):
    value = (pixel >> shift) & ((1 << width) - 1)
    return value * 255 // ((1 << width) - 1) if width != 8 else value


def parse_crop(text):
    try:
        x, y, w, h = (int(part) for part in text.split(","))
    except ValueError:
        raise XwdError(f"crop must be x,y,w,h in whole numbers, not {text!r}") from None
    if w <= 0 or h <= 0 or x < 0 or y < 0:
        raise XwdError(f"crop {text!r} is empty or starts outside the picture")
    return x, y, w, h


def read_xwd(data, crop=None):
    """Returns (width, height, rows) of the picture or of its `crop` (x, y, w, h), rows being bytes
    objects of RGB triples."""
    if len(data) < HEADER_FIELDS * 4:
        raise XwdError("too short for an XWD header")
    fields = struct.unpack(">25I", data[:HEADER_FIELDS * 4])
    if fields[1] != XWD_FILE_VERSION:
        # A dump written on a little-endian machine by an old xwd has its header swapped too.
        fields = struct.unpack("<25I", data[:HEADER_FIELDS * 4])
        if fields[1] != XWD_FILE_VERSION:
            raise XwdError("not an XWD file (version 7)")
    (header_size, _version, pixmap_format, _depth, width, height, _xoffset, byte_order, _bitmap_unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual_class, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _colormap_entries, ncolors, *_rest) = fields
    if pixmap_format != Z_PIXMAP:
        raise XwdError(f"only ZPixmap dumps are read (format {pixmap_format})")
    if bits_per_pixel not in (24, 32):
        raise XwdError(f"only 24 and 32 bits per pixel are read ({bits_per_pixel})")
    start = header_size + ncolors * 12
    if len(data) < start + bytes_per_line * height:
        raise XwdError("the dump ends before its pixels do")
    left, top, w, h = crop if crop is not None else (0, 0, width, height)
    if left + w > width or top + h > height:
        raise XwdError(f"crop {left},{top},{w},{h} goes past the {width}x{height} picture")
    shifts = [_shift_and_width(mask) for mask in (red_mask, green_mask, blue_mask)]
    step = bits_per_pixel // 8
    endian = "little" if byte_order == 0 else "big"
    rows = []
    for y in range(top, top + h):
        line = data[start + y * bytes_per_line + left * step:start + y * bytes_per_line + (left + w) * step]
        rgb = bytearray(w * 3)
        for x in range(w):
            pixel = int.from_bytes(line[x * step:(x + 1) * step], endian)
            for c, (shift, bits) in enumerate(shifts):
                rgb[x * 3 + c] = _channel(pixel, shift, bits)
        rows.append(bytes(rgb))
    return w, h, rows


def _chunk(kind, payload):
    return (struct.pack(">I", len(payload)) + kind + payload +
            struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))


def png_bytes(width, height, rows):
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            _chunk(b"IDAT", zlib.compress(raw, 9)) + _chunk(b"IEND", b""))


def xwd_to_png(data, crop=None):
    return png_bytes(*read_xwd(data, crop))


def convert(in_path, out_path, crop=None):
    with open(in_path, "rb") as source:
        data = source.read()
    png = xwd_to_png(data, crop)
    with open(out_path, "wb") as target:
        target.write(png)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Converts an XWD screen dump to PNG.")
    parser.add_argument("input", help="the .xwd file")
    parser.add_argument("output", help="the .png file to write")
    parser.add_argument("--crop", help="x,y,w,h: the part of the picture to keep")
    args = parser.parse_args(argv)
    try:
        convert(args.input, args.output, parse_crop(args.crop) if args.crop else None)
    except (OSError, XwdError) as error:
        print(f"xwd_to_png: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
