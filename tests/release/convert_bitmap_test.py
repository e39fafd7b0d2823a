#!/usr/bin/python3
"""The conversion of a gauge's painted pictures into 8-bit bitmaps
(cmake/convert_bitmap.py), run as the build runs it, on pictures made here:
what stays exact, what is approximated, what turns transparent, and the one
line that refuses a picture.

    convert_bitmap_test.py <convert_bitmap.py>
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

converter = sys.argv[1]
work = tempfile.mkdtemp()
failures = []


def fail(case, message):
    failures.append(f"{case}: {message}")


def convert(picture, *exact):
    output = os.path.join(work, "out.bmp")
    if os.path.exists(output):
        os.remove(output)
    run = subprocess.run(
        [sys.executable, converter, picture, output, *exact], capture_output=True, text=True
    )
    return run, output


def saved(name, picture, **options):
    path = os.path.join(work, name)
    picture.save(path, **options)
    return path


def png_16_bits(name, colour_type, samples):
    """A 2 x 2 PNG of 16 bits a sample, which Pillow does not write."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    row = b"\0" + b"\x12\x34" * samples * 2
    header = struct.pack(">IIBBBBB", 2, 2, 16, colour_type, 0, 0, 0)
    path = os.path.join(work, name)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header))
        file.write(chunk(b"IDAT", zlib.compress(row * 2)) + chunk(b"IEND", b""))
    return path


def bitmap_colours(case, output):
    """The bitmap's pixels as RGB tuples, once its form is checked: an
    uncompressed 8-bit BMP with a palette of 256 colours."""
    with open(output, "rb") as file:
        head = file.read(54)
    bits, compression = struct.unpack_from("<HI", head, 28)
    colours_used = struct.unpack_from("<I", head, 46)[0]
    if head[:2] != b"BM" or bits != 8 or compression != 0 or colours_used != 256:
        fail(case, f"not an uncompressed 8-bit BMP of 256 colours: {bits} bits, "
             f"compression {compression}, {colours_used} colours")
    with Image.open(output) as bitmap:
        return list(bitmap.convert("RGB").getdata())


def gradient(width, height, alpha=False):
    """Far more than 256 colours, some of them within a step of black."""
    picture = Image.new("RGBA" if alpha else "RGB", (width, height))
    picture.putdata([((x * 7) % 256, (y * 5) % 256, (x + y) % 3) + ((255,) if alpha else ())
                     for y in range(height) for x in range(width)])
    return picture


# Pictures that convert: the colours expected of each pixel (None: any
# colour but black, within `tolerance` of the picture's).
lamp_red, panel_grey, black = (255, 60, 40), (98, 100, 104), (0, 0, 0)

few = Image.new("RGB", (20, 10), panel_grey)
few.paste(lamp_red, (5, 2, 15, 8))
few.paste(black, (0, 0, 3, 3))
few.putpixel((19, 9), (1, 1, 1))

many = gradient(64, 64)
many.paste(lamp_red, (10, 10, 20, 20))
many.paste(black, (30, 30, 40, 40))
many.putpixel((50, 50), panel_grey)

see_through = Image.new("RGBA", (4, 1))
see_through.putdata([(200, 10, 10, 0), (200, 10, 10, 127), (200, 10, 10, 128), (0, 0, 0, 255)])

# Three colours a step from black left one palette entry beside 255 exact
# ones: median cut's one box for them has black for its mean.
bright = [(40 + i % 200, 255 - i % 250, 90 + i // 3) for i in range(255)]
near_black = Image.new("RGB", (258, 1))
near_black.putdata([(0, 1, 0), (0, 0, 1), (1, 0, 0)] + bright)

indexed = Image.new("P", (3, 1))
indexed.putpalette([10, 20, 30, 40, 50, 60, 70, 80, 90] + [0] * 759)
indexed.putdata([0, 1, 2])

converting = [
    # case, picture file, exact colours, expected pixels, tolerance
    ("few colours stay exact", saved("few.png", few), [], list(few.getdata()), 0),
    ("a BMP file", saved("few.bmp", few), [], list(few.getdata()), 0),
    ("an indexed picture with a transparent entry", saved("indexed.png", indexed, transparency=1),
     [], [(10, 20, 30), black, (70, 80, 90)], 0),
    ("alpha below half is transparent black", saved("alpha.png", see_through), [],
     [black, black, (200, 10, 10), black], 0),
    ("many colours: black and the listed ones exact, the rest near",
     saved("many.png", many), ["255,60,40", "98,100,104"],
     [p if p in (lamp_red, panel_grey, black) else None for p in many.getdata()], 24),
    ("colours near black never become black", saved("near-black.png", near_black),
     [f"{r},{g},{b}" for r, g, b in bright], [None] * 3 + bright, 1),
    ("many colours through alpha", saved("many-alpha.png", gradient(40, 40, alpha=True)), [],
     [None if p != black else black for p in gradient(40, 40).getdata()], 24),
]

for case, picture, exact, expected, tolerance in converting:
    run, output = convert(picture, *exact)
    if run.returncode != 0 or run.stderr:
        fail(case, f"exit {run.returncode}: {run.stderr.strip()}")
        continue
    got = bitmap_colours(case, output)
    with Image.open(picture) as source:
        painted = list(source.convert("RGB").getdata())
    for at, (want, have, was) in enumerate(zip(expected, got, painted)):
        if want is None:
            near = max(abs(a - b) for a, b in zip(have, was)) <= tolerance
            if have == black or not near:
                fail(case, f"pixel {at}: {was} became {have}")
                break
        elif have != want:
            fail(case, f"pixel {at}: expected {want}, got {have}")
            break

# Pictures refused: exit 1 and one line, beginning with the file's name.
# Every colour of the gradient but black, which is exact anyway.
exact_all = sorted(f"{r},{g},{b}" for r, g, b in set(gradient(64, 64).getdata()) if (r, g, b) != black)
with open(os.path.join(work, "notes.png"), "w") as notes:
    notes.write("not a picture\n")
with open(saved("whole.png", few), "rb") as whole:
    truncated = os.path.join(work, "truncated.png")
    with open(truncated, "wb") as cut:
        cut.write(whole.read()[:60])

refusing = [
    # case, picture file, exact colours, words the line holds
    ("not a picture", os.path.join(work, "notes.png"), [], "is not a PNG or BMP picture"),
    ("a JPEG file", saved("photo.jpg", few), [], "is not a PNG or BMP picture"),
    ("no such file", os.path.join(work, "missing.png"), [], "cannot be read"),
    ("a truncated PNG", truncated, [], "cannot be read"),
    ("16-bit RGB", png_16_bits("rgb16.png", 2, 3), [], "more than 8 bits a channel"),
    ("16-bit grey", png_16_bits("grey16.png", 0, 1), [], "more than 8 bits a channel"),
    ("exact colours beyond the palette", saved("exact.png", gradient(64, 64)), exact_all,
     "more than the 256 of a palette"),
    ("exact colours filling the palette beside others", saved("full.png", gradient(64, 64)),
     exact_all[:255], "leaving no room for its"),
]

for case, picture, exact, words in refusing:
    run, output = convert(picture, *exact)
    lines = run.stderr.splitlines()
    if run.returncode != 1 or len(lines) != 1 or not lines[0].startswith(picture + ": ") \
            or words not in lines[0] or os.path.exists(output):
        fail(case, f"expected exit 1 and one line \"{picture}: ...{words}...\" and no bitmap; "
             f"got exit {run.returncode}: {run.stderr.strip()}")

run, _ = convert(saved("again.png", few), "256,0,0")
if run.returncode != 2:
    fail("a colour out of range", f"exit {run.returncode}, not 2: {run.stderr.strip()}")

for failure in failures:
    print("FAIL:", failure)
cases = len(converting) + len(refusing) + 1
print(f"{cases - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
