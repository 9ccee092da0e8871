#!/usr/bin/env python3
"""Build the self-test's built-in image: a 256 x 128 synthetic test card.

The picture is drawn here with integer arithmetic only, so it is the same on
every machine. It holds, from top to bottom:

  rows   0- 23  eight colour bars of 32 pixels: white, yellow, cyan, green,
                magenta, red, blue, black (fully saturated primaries and
                secondaries)
  rows  24- 31  a smooth hue ramp through all six primaries and secondaries
  rows  32- 63  horizontal ramps 0..255 of red, green, blue and grey, 8 rows
                each (the value is the column number)
  rows  64-111  vertical ramps of red, green, blue and grey (x 0-63); eight
                32 x 24 cells of 1- and 2-pixel checkerboards and lines, in
                black and white and in complementary colours (x 64-191); a
                two-dimensional smooth colour field (x 192-255)
  rows 112-127  text in a tiny built-in 5 x 7 font: "VELLOX 256x128" at
                twice the size, white on black, and "TEST CARD" over the
                file's sampling ("4:4:4", or "4:2:0" for the second sample) in
                yellow on blue; a 16 x 16 patch of pseudo-random colour noise
                (x 240-255) for large coefficients at every frequency

The picture goes through Debian's cjpeg (libjpeg-turbo-progs) as a baseline
JPEG with every component sampled 1 x 1, the standard Huffman tables and
quality 90. The result is then rebuilt so that its segments stand exactly in
this order:

  SOI, APP0 (JFIF 1.01, 72 x 72 dots per inch, no thumbnail), COM (17 bytes
  of text), DQT table 0, DQT table 1, SOF0, DHT DC 0, DHT AC 0, DHT DC 1,
  DHT AC 1, SOS, entropy-coded data, EOI

with no DRI segment, and walked once more to check that order and every
header field; djpeg must then decode it without a warning and give back the
card's colours in its flat areas. The script writes samples/testcard.jpg and the
one C++ array that carries the same bytes, in flash for the Arduino self-test
sketch, examples/SelfTest/testcard_jpeg.h (the self-test program's
selftest/velloxtest_image.cpp points at that array). It also writes
samples/testcard-420-restarts.jpg (and, for the drawing sketch,
examples/DrawFromFlash/testcard_420_jpeg.h), the
same picture labelled "4:2:0" as cjpeg makes it with 4:2:0 sampling and a
restart marker every 4 MCUs, a second sample for vellox-decode. Running it twice gives identical
files (as long as
cjpeg stays the same version: libjpeg-turbo 2.1.5 made the committed bytes).

Usage: tools/make_testcard.py [--ppm PATH]   (--ppm also keeps the picture)
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

WIDTH = 256
HEIGHT = 128
QUALITY = 90
COMMENT = b"vellox test card!"
assert len(COMMENT) == 17

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JPEG_PATH = os.path.join(ROOT, "samples", "testcard.jpg")
SUBSAMPLED_PATH = os.path.join(ROOT, "samples", "testcard-420-restarts.jpg")
SKETCH_SELFTEST_PATH = os.path.join(ROOT, "examples", "SelfTest", "testcard_jpeg.h")
SKETCH_DRAW_PATH = os.path.join(ROOT, "examples", "DrawFromFlash", "testcard_420_jpeg.h")

# Marker codes (the byte after 0xFF).
SOI, EOI, APP0, COM, DQT, SOF0, DHT, SOS, DRI = (
    0xD8, 0xD9, 0xE0, 0xFE, 0xDB, 0xC0, 0xC4, 0xDA, 0xDD)

# ---------------------------------------------------------------------------
# The picture
# ---------------------------------------------------------------------------

# 5 x 7 glyphs, one string of five '#' or '.' per row; only the characters
# the card prints.
FONT = {
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "x": [".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"],
    "0": [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    "1": ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    "4": ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    "5": ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    "6": ["..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."],
    "8": [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    ":": [".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."],
}

WHITE, YELLOW, CYAN, GREEN = (255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0)
MAGENTA, RED, BLUE, BLACK = (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)
BARS = [WHITE, YELLOW, CYAN, GREEN, MAGENTA, RED, BLUE, BLACK]


def hue(x):
    """Saturated colour of hue x / 256 of the way round the colour wheel."""
    h = x * 6
    sector, f = h // 256, h % 256
    return [(255, f, 0), (255 - f, 255, 0), (0, 255, f),
            (0, 255 - f, 255), (f, 0, 255), (255, 0, 255 - f)][sector]


def noise_pixels(count):
    """`count` pseudo-random colours from a fixed linear congruential
    generator, to be taken from the end of the list."""
    state, pixels = 1, []
    for _ in range(count):
        px = []
        for _ in range(3):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            px.append(state >> 23)
        pixels.append(tuple(px))
    return pixels


def pattern_cell(index, x, y):
    """Pixel (x, y) of high-frequency cell `index`; x and y count within it."""
    if index == 0:   # 1-pixel checkerboard
        return WHITE if (x + y) & 1 else BLACK
    if index == 1:   # 2-pixel checkerboard
        return WHITE if ((x >> 1) + (y >> 1)) & 1 else BLACK
    if index == 2:   # 1-pixel vertical lines
        return WHITE if x & 1 else BLACK
    if index == 3:   # 1-pixel horizontal lines
        return WHITE if y & 1 else BLACK
    if index == 4:   # 2-pixel vertical lines
        return WHITE if (x >> 1) & 1 else BLACK
    if index == 5:   # 1-pixel checkerboard, red and cyan
        return RED if (x + y) & 1 else CYAN
    if index == 6:   # 1-pixel vertical lines, green and magenta
        return GREEN if x & 1 else MAGENTA
    return BLUE if (y >> 1) & 1 else YELLOW   # 2-pixel horizontal lines


def draw_text(img, text, x0, y0, scale, colour):
    for i, ch in enumerate(text):
        glyph = FONT[ch]
        for gy, row in enumerate(glyph):
            for gx, bit in enumerate(row):
                if bit != "#":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        x = x0 + (i * 6 + gx) * scale + dx
                        y = y0 + gy * scale + dy
                        img[y][x] = colour


def draw_card(sampling):
    """The picture as HEIGHT rows of WIDTH (r, g, b) tuples, labelled with
    the sampling ("4:4:4" or "4:2:0") of the file it goes into."""
    img = [[BLACK] * WIDTH for _ in range(HEIGHT)]
    noise = noise_pixels(16 * 16)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if y < 24:
                px = BARS[x // 32]
            elif y < 32:
                px = hue(x)
            elif y < 64:
                channel = (y - 32) // 8
                px = [(x, 0, 0), (0, x, 0), (0, 0, x), (x, x, x)][channel]
            elif y < 112:
                v = (y - 64) * 255 // 47
                if x < 64:
                    px = [(v, 0, 0), (0, v, 0), (0, 0, v), (v, v, v)][x // 16]
                elif x < 192:
                    cell = (x - 64) // 32 + 4 * ((y - 64) // 24)
                    px = pattern_cell(cell, (x - 64) % 32, (y - 64) % 24)
                else:
                    r = (x - 192) * 255 // 63
                    px = (r, v, 255 - (r + v) // 2)
            else:
                px = BLACK if x < 176 else BLUE if x < 240 else noise.pop()
            img[y][x] = px
    draw_text(img, "VELLOX 256x128", 4, 113, 2, WHITE)
    draw_text(img, "TEST CARD", 180, 113, 1, YELLOW)
    draw_text(img, sampling, 180, 121, 1, YELLOW)
    return img


def ppm_bytes(img):
    out = bytearray(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
    for row in img:
        for px in row:
            out += bytes(px)
    return bytes(out)


# ---------------------------------------------------------------------------
# JPEG segments
# ---------------------------------------------------------------------------


class JpegError(Exception):
    pass


def split_segments(data):
    """Split a JPEG file into (marker, payload) header segments and the
    entropy-coded data that follows the SOS segment (EOI included)."""
    if data[:2] != b"\xff\xd8":
        raise JpegError("no SOI")
    pos, segments = 2, []
    while True:
        if pos + 4 > len(data) or data[pos] != 0xFF:
            raise JpegError("no marker at offset %d" % pos)
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if length < 2 or pos + 2 + length > len(data):
            raise JpegError("bad length %d at offset %d" % (length, pos))
        segments.append((marker, data[pos + 4:pos + 2 + length]))
        pos += 2 + length
        if marker == SOS:
            return segments, data[pos:]


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def quant_tables(payload):
    """Split a DQT payload into {id: table bytes including Pq/Tq}."""
    tables, pos = {}, 0
    while pos < len(payload):
        precision, ident = payload[pos] >> 4, payload[pos] & 15
        size = 1 + 64 * (2 if precision else 1)
        tables[ident] = payload[pos:pos + size]
        pos += size
    return tables


def huffman_tables(payload):
    """Split a DHT payload into {(class, id): table bytes including Tc/Th}."""
    tables, pos = {}, 0
    while pos < len(payload):
        tc, th = payload[pos] >> 4, payload[pos] & 15
        size = 17 + sum(payload[pos + 1:pos + 17])
        tables[(tc, th)] = payload[pos:pos + size]
        pos += size
    return tables


def rebuild(cjpeg_output):
    """Rebuild cjpeg's file with the segment order of the built-in image."""
    segments, entropy = split_segments(cjpeg_output)
    quant, huff, sof, sos = {}, {}, None, None
    for marker, payload in segments:
        if marker == DQT:
            quant.update(quant_tables(payload))
        elif marker == DHT:
            huff.update(huffman_tables(payload))
        elif marker == SOF0:
            sof = payload
        elif marker == SOS:
            sos = payload
        elif marker == DRI:
            raise JpegError("cjpeg wrote a restart interval")
        elif marker != APP0 and marker != COM:
            raise JpegError("unexpected marker FF%02X from cjpeg" % marker)
    if sorted(quant) != [0, 1] or sorted(huff) != [(0, 0), (0, 1), (1, 0), (1, 1)]:
        raise JpegError("cjpeg wrote other tables than expected")

    # JFIF 1.01, density units 1 (dots per inch), 72 x 72, no thumbnail.
    app0 = b"JFIF\x00" + bytes([1, 1, 1]) + struct.pack(">HH", 72, 72) + bytes([0, 0])
    out = bytearray(b"\xff\xd8")
    out += segment(APP0, app0)
    out += segment(COM, COMMENT)
    out += segment(DQT, quant[0])
    out += segment(DQT, quant[1])
    out += segment(SOF0, sof)
    for key in [(0, 0), (1, 0), (0, 1), (1, 1)]:   # DC 0, AC 0, DC 1, AC 1
        out += segment(DHT, huff[key])
    out += segment(SOS, sos)
    out += entropy
    return bytes(out)


def check(data):
    """Walk the rebuilt file and check the order and fields of every segment.
    Returns the segment list as (name, offset, length) for the report."""
    def need(cond, what):
        if not cond:
            raise JpegError("check failed: " + what)

    segments, entropy = split_segments(data)
    expected = [APP0, COM, DQT, DQT, SOF0, DHT, DHT, DHT, DHT, SOS]
    need([m for m, _ in segments] == expected, "segment order")
    app0, com, dqt0, dqt1, sof, dc0, ac0, dc1, ac1, sos = [p for _, p in segments]

    need(app0 == b"JFIF\x00\x01\x01\x01\x00\x48\x00\x48\x00\x00", "APP0 fields")
    need(com == COMMENT and len(com) == 17, "COM text")
    need(len(dqt0) == 65 and dqt0[0] == 0x00, "DQT table 0")
    need(len(dqt1) == 65 and dqt1[0] == 0x01, "DQT table 1")
    need(0 not in dqt0[1:] and 0 not in dqt1[1:], "no quantisation entry of 0")
    need(sof == bytes([8, 0, HEIGHT, WIDTH >> 8, WIDTH & 255, 3,
                       1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]), "SOF0 fields")
    # The decoder refuses a DC table of more than 12 codes and an AC table of
    # more than 255; baseline DC symbols are the sizes 0 to 11.
    for payload, tcth in [(dc0, 0x00), (ac0, 0x10), (dc1, 0x01), (ac1, 0x11)]:
        codes = sum(payload[1:17])
        need(payload[0] == tcth and len(payload) == 17 + codes,
             "DHT %02X holds one table" % tcth)
        need(0 < codes <= (255 if tcth >> 4 else 12), "DHT %02X code count" % tcth)
        need(tcth >> 4 or max(payload[17:]) <= 11, "DHT %02X symbols" % tcth)
    need(sos == bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]), "SOS fields")

    # Inside the entropy-coded data every 0xFF is stuffed (FF 00): no restart
    # markers and nothing else until the EOI that ends the file.
    body = entropy[:-2]
    need(entropy[-2:] == b"\xff\xd9", "EOI at the end")
    need(len(body) > 0, "entropy-coded data in the scan")
    need(all(body[i + 1] == 0 for i in range(len(body)) if body[i] == 0xFF)
         and body[-1:] != b"\xff", "only stuffed 0xFF in the entropy-coded data")

    check_decoded(data)

    names = {APP0: "APP0", COM: "COM", DQT: "DQT", SOF0: "SOF0", DHT: "DHT", SOS: "SOS"}
    listing, pos = [("SOI", 0, 2)], 2
    for marker, payload in segments:
        listing.append((names[marker], pos, len(payload) + 4))
        pos += len(payload) + 4
    listing.append(("entropy-coded data", pos, len(body)))
    listing.append(("EOI", len(data) - 2, 2))
    return listing


# Points inside flat or slowly varying areas of the card, with the colour
# drawn there. Quality 90 keeps them within a few levels of it; a swapped
# channel or a wrong table would miss by far more.
FLAT_POINTS = [
    (16, 12, WHITE, "white bar"), (48, 12, YELLOW, "yellow bar"), (80, 12, CYAN, "cyan bar"),
    (112, 12, GREEN, "green bar"), (144, 12, MAGENTA, "magenta bar"), (176, 12, RED, "red bar"),
    (208, 12, BLUE, "blue bar"), (240, 12, BLACK, "black bar"),
    (64, 36, (64, 0, 0), "red ramp"), (200, 44, (0, 200, 0), "green ramp"),
    (128, 52, (0, 0, 128), "blue ramp"), (32, 60, (32, 32, 32), "grey ramp"),
    (8, 100, (195, 0, 0), "vertical red ramp"), (56, 70, (32, 32, 32), "vertical grey ramp"),
    (100, 120, BLACK, "text background"), (250, 80, (234, 86, 95), "colour field"),
]


def check_decoded(data):
    """libjpeg's view of the file: djpeg decodes it without a warning to a
    256 x 128 RGB picture that keeps the card's colours at FLAT_POINTS."""
    with tempfile.TemporaryDirectory() as tmp:
        jpg = os.path.join(tmp, "card.jpg")
        with open(jpg, "wb") as f:
            f.write(data)
        run = subprocess.run(["djpeg", "-dct", "int", "-ppm", jpg], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    if run.returncode != 0 or run.stderr:
        raise JpegError("djpeg: exit %d, %s" % (run.returncode, run.stderr.decode(errors="replace")))
    header = b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT)
    if not run.stdout.startswith(header) or len(run.stdout) != len(header) + 3 * WIDTH * HEIGHT:
        raise JpegError("djpeg: not a %d x %d RGB picture" % (WIDTH, HEIGHT))
    pixels = run.stdout[len(header):]
    for x, y, colour, what in FLAT_POINTS:
        got = tuple(pixels[3 * (y * WIDTH + x):3 * (y * WIDTH + x) + 3])
        if max(abs(a - b) for a, b in zip(got, colour)) > 8:
            raise JpegError("djpeg gives %s at the %s (%d, %d), drawn %s" % (got, what, x, y, colour))


# ---------------------------------------------------------------------------
# Output files
# ---------------------------------------------------------------------------

def sketch_header(name, data, what):
    """The same bytes for an Arduino sketch, in flash (PROGMEM) on an AVR."""
    guard = name.upper() + "_H"
    lines = [
        "/*",
        " * %s, %d bytes, in flash." % (what, len(data)),
        " *",
        " * Generated by tools/make_testcard.py; do not edit by hand.",
        " */",
        "#ifndef %s" % guard,
        "#define %s" % guard,
        "",
        "#include <stdint.h>",
        "#if defined(__AVR__)",
        "#include <avr/pgmspace.h>",
        "#else",
        "#define PROGMEM",
        "#endif",
        "",
        "const uint32_t %s_size = %dUL;" % (name, len(data)),
        "const uint8_t %s[] PROGMEM = {" % name,
    ]
    for i in range(0, len(data), 16):
        lines.append("    " + " ".join("0x%02X," % b for b in data[i:i + 16]))
    lines += ["};", "", "#endif", ""]
    return "\n".join(lines)


def write_file(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ppm", help="also write the source picture here")
    args = parser.parse_args()

    picture = ppm_bytes(draw_card("4:4:4"))
    if args.ppm:
        write_file(os.path.abspath(args.ppm), picture)
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "testcard.ppm")
        ppm_420 = os.path.join(tmp, "testcard-420.ppm")
        jpg = os.path.join(tmp, "testcard.jpg")
        with open(ppm, "wb") as f:
            f.write(picture)
        with open(ppm_420, "wb") as f:
            f.write(ppm_bytes(draw_card("4:2:0")))
        subprocess.run(["cjpeg", "-quality", str(QUALITY), "-baseline", "-sample", "1x1",
                        "-dct", "int", "-outfile", jpg, ppm], check=True)
        with open(jpg, "rb") as f:
            data = rebuild(f.read())
        # A second sample for vellox-decode, as phones write them: 4:2:0 with
        # restart markers (not built in; the self-test's image is 4:4:4).
        subprocess.run(["cjpeg", "-quality", "85", "-baseline", "-sample", "2x2,1x1,1x1",
                        "-restart", "4B", "-dct", "int", "-outfile", SUBSAMPLED_PATH, ppm_420],
                       check=True)

    listing = check(data)
    write_file(JPEG_PATH, data)
    write_file(SKETCH_SELFTEST_PATH, sketch_header(
        "testcard_jpeg", data, "The self-test's image (samples/testcard.jpg)").encode())
    with open(SUBSAMPLED_PATH, "rb") as f:
        write_file(SKETCH_DRAW_PATH, sketch_header(
            "testcard_420_jpeg", f.read(),
            "The test card as 4:2:0 with restarts (samples/testcard-420-restarts.jpg)").encode())

    print("%s: %d bytes" % (os.path.relpath(SUBSAMPLED_PATH, ROOT), os.path.getsize(SUBSAMPLED_PATH)))
    print("%s: %d bytes" % (os.path.relpath(JPEG_PATH, ROOT), len(data)))
    for name, offset, length in listing:
        print("  %-20s offset %6d  length %6d" % (name, offset, length))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (JpegError, subprocess.CalledProcessError) as e:
        sys.exit("make_testcard: %s" % e)
