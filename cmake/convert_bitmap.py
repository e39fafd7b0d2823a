#!/usr/bin/python3
"""Makes a gauge's bitmap resource from a painted picture, at build time.

    convert_bitmap.py PICTURE OUTPUT.bmp [R,G,B ...]

reads PICTURE (a PNG or BMP file) with Pillow and writes OUTPUT.bmp, an
uncompressed 8-bit BMP with a palette of 256 colours, as a module's bitmap
resources are. A pixel less than half opaque becomes pure black, which the
host shows as transparent.

A picture of at most 256 colours keeps every colour exactly. A picture of
more keeps pure black and the colours listed (those of them it holds)
exactly, and Pillow's median cut shares what is left of the palette among
the other colours; no other colour becomes pure black.

A picture that cannot be made such a bitmap (not a PNG or BMP file,
unreadable, more than 8 bits a channel, more exact colours than fit) ends the
script with one line naming the file and exit code 1; bad arguments with
exit code 2.
"""

import collections
import os
import sys

from PIL import Image, UnidentifiedImageError

PALETTE_SIZE = 256
BLACK = 0  # colours are 0xRRGGBB
OPAQUE_FROM = 128  # the least alpha that draws a pixel
READ_FORMATS = ["PNG", "BMP"]
# Modes whose channels have 8 bits or fewer, which Pillow turns into RGBA
# without losing a colour.
KNOWN_MODES = {"1", "L", "LA", "P", "PA", "RGB", "RGBA"}


class Refused(Exception):
    """Why a picture cannot be made a bitmap, said after its file's name."""


def parse_colour(text):
    parts = text.split(",")
    if len(parts) != 3 or not all(part.isdigit() and int(part) <= 255 for part in parts):
        raise ValueError(f'"{text}" is not a colour R,G,B of three numbers from 0 to 255')
    r, g, b = (int(part) for part in parts)
    return r << 16 | g << 8 | b


def rgb_of(colour):
    return (colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF)


def read_pixels(path):
    """The picture's size and its pixels as 0xRRGGBB, row by row from the top."""
    try:
        with Image.open(path, formats=READ_FORMATS) as picture:
            # Pillow reads 16-bit colour channels as 8-bit ones without a word:
            # its raw mode tells.
            raw_mode = picture.tile[0][3] if picture.tile else ""
            if isinstance(raw_mode, tuple):
                raw_mode = raw_mode[0]
            if picture.mode not in KNOWN_MODES or ";16" in str(raw_mode):
                raise Refused("has more than 8 bits a channel; save it with 8")
            rgba = picture.convert("RGBA")
    except UnidentifiedImageError:
        raise Refused("is not a PNG or BMP picture") from None
    except (OSError, SyntaxError, ValueError) as error:
        raise Refused(f"cannot be read: {getattr(error, 'strerror', None) or error}") from None
    raw = rgba.tobytes()
    pixels = [
        (raw[i] << 16 | raw[i + 1] << 8 | raw[i + 2]) if raw[i + 3] >= OPAQUE_FROM else BLACK
        for i in range(0, len(raw), 4)
    ]
    return rgba.size, pixels


def quantised(pixels, slots):
    """Median cut of `pixels` into at most `slots` colours: the palette and
    each pixel's index in it."""
    strip = Image.frombytes("RGB", (len(pixels), 1), b"".join(bytes(rgb_of(p)) for p in pixels))
    reduced = strip.quantize(colors=slots, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    indices = list(reduced.tobytes())
    flat = reduced.getpalette()
    palette = [flat[i] << 16 | flat[i + 1] << 8 | flat[i + 2] for i in range(0, len(flat), 3)]
    palette = palette[: max(indices) + 1]
    # A box of near-black colours may average to pure black, which the host
    # would not draw: such an entry takes its most frequent member instead.
    members = collections.defaultdict(collections.Counter)
    for pixel, index in zip(pixels, indices):
        if palette[index] == BLACK:
            members[index][pixel] += 1
    for index, counts in members.items():
        palette[index] = counts.most_common(1)[0][0]
    return palette, indices


def palette_and_indices(pixels, exact_colours):
    counts = collections.Counter(pixels)
    if len(counts) <= PALETTE_SIZE:
        palette = sorted(counts)
        position = {colour: index for index, colour in enumerate(palette)}
        return palette, [position[pixel] for pixel in pixels]
    exact = sorted(colour for colour in counts if colour == BLACK or colour in exact_colours)
    others = len(counts) - len(exact)
    if len(exact) > PALETTE_SIZE:
        raise Refused(
            f"{len(exact)} of its colours must stay exact (black and those listed), more than "
            f"the {PALETTE_SIZE} of a palette"
        )
    if len(exact) == PALETTE_SIZE:
        raise Refused(
            f"its {len(exact)} exact colours (black and those listed) fill the palette, leaving "
            f"no room for its {others} other colours"
        )
    position = {colour: index for index, colour in enumerate(exact)}
    rest = [pixel for pixel in pixels if pixel not in position]
    rest_palette, rest_indices = quantised(rest, PALETTE_SIZE - len(exact))
    next_rest = iter(rest_indices)
    indices = [position[p] if p in position else len(exact) + next(next_rest) for p in pixels]
    return exact + rest_palette, indices


def write_bitmap(size, palette, indices, output):
    bitmap = Image.new("P", size)
    flat = []
    for colour in palette + [BLACK] * (PALETTE_SIZE - len(palette)):
        flat.extend(rgb_of(colour))
    bitmap.putpalette(flat)
    bitmap.putdata(indices)
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    # Written whole, then renamed: a build stopped half way leaves no half file.
    partial = output + ".partial"
    bitmap.save(partial, format="BMP")
    os.replace(partial, output)


def main(arguments):
    if len(arguments) < 2:
        print("usage: convert_bitmap.py PICTURE OUTPUT.bmp [R,G,B ...]", file=sys.stderr)
        return 2
    picture, output = arguments[0], arguments[1]
    try:
        exact_colours = {parse_colour(text) for text in arguments[2:]}
    except ValueError as error:
        print(f"convert_bitmap.py: {error}", file=sys.stderr)
        return 2
    try:
        size, pixels = read_pixels(picture)
        palette, indices = palette_and_indices(pixels, exact_colours)
    except Refused as reason:
        print(f"{picture}: {reason}", file=sys.stderr)
        return 1
    try:
        write_bitmap(size, palette, indices, output)
    except OSError as error:
        print(f"{output}: cannot be written: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
