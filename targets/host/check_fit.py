#!/usr/bin/env python3
"""The FitToDisplay sketch's drawing code on progressive files and on phone
photos that their EXIF orientation turns, held to libjpeg-turbo and
ImageMagick (run by scripts/arduino.sh).

Usage: check_fit.py FIT_TO_DISPLAY WORK_DIR

The files are made here: a photo-like picture (tools/make_photo.py) encoded
by cjpeg as a baseline file, as a progressive one (cjpeg -progressive,
libjpeg's scan script, whose first scan is the DC of every component) and
as a progressive one whose first scan holds the luma alone (a -scans
script, as mozjpeg writes them); each then given an EXIF orientation by
exiftool -Orientation=N -n. For every file and each of a few displays the
host build of the drawing code (FIT_TO_DISPLAY --draw) shows it and writes
the display; what it must show is worked out here apart from it:

  - the picture upright: its stored size with the sides swapped for the
    orientations 5 to 8;
  - the scale: the largest of 1/1, 1/2, 1/4 and 1/8 at which the upright
    picture fits the display, and 1/8 when none does (a progressive file is
    decoded whole, its work area being large enough for these files); the
    size ceil(side / n);
  - the place: centred on each axis where it is smaller than the display,
    else from the display's left or top edge, cut at the other;
  - the pixels: at 1/2 and 1/4 djpeg -scale 1/n -nosmooth; at 1/8, as the
    decoder defines it, each 8x8 block's mean, taken here from djpeg's full
    decode (-nosmooth, chroma replicated as the decoder places it): the
    luma's mean over the block and the chroma's over the 16x16 MCU (one
    chroma block), in JFIF's YCbCr (real arithmetic), back to RGB (luma
    alone for a luma preview); then turned by ImageMagick's own operator
    for the orientation (-flop, -rotate 180, -flip, -transpose, -rotate 90,
    -transverse, -rotate 270), each cut to RGB565's fields. They may differ
    from the drawn fields by at most 1 (5-bit red and blue: 8 levels; 6-bit
    green: 4 levels), see TOLERANCE; every display pixel outside the
    picture stays undrawn.
"""

import os
import subprocess
import sys

FIT, WORK = sys.argv[1], sys.argv[2]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# ImageMagick's operator for each EXIF orientation, as -auto-orient applies.
TURN = {1: [], 2: ["-flop"], 3: ["-rotate", "180"], 4: ["-flip"], 5: ["-transpose"],
        6: ["-rotate", "90"], 7: ["-transverse"], 8: ["-rotate", "270"]}

# RGB565 fields. The decoder's pixels and djpeg's differ by a few levels at
# this quality (its 8-bit integer colour conversion and transforms), and a
# preview's block means lose the DC terms' low bit that libjpeg's first
# scan drops (at most one quantiser step over 8: under 1 level at quality
# 85); cutting both to fields leaves them at most 1 field apart.
TOLERANCE = 1


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, **kw).stdout


def read_ppm(path):
    """(width, height, channels, bytes) of a binary PPM or PGM."""
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    return w, h, 3 if magic == b"P6" else 1, data[at + 1:]


def fields565(rgb):
    return (rgb[0] >> 3, rgb[1] >> 2, rgb[2] >> 3)


def make_files():
    """{name: (path, stored width, height, orientation, kind)}"""
    os.makedirs(WORK, exist_ok=True)
    base, ppm = os.path.join(WORK, "photo.jpg"), os.path.join(WORK, "photo.ppm")
    width, height = 400, 304
    run(sys.executable, os.path.join(ROOT, "tools/make_photo.py"), base, "--width", str(width),
        "--height", str(height), "--sampling", "2x2", "--quality", "85", "--ppm", ppm)
    luma_first = os.path.join(WORK, "luma-first.scans")
    with open(luma_first, "w") as f:  # the luma's DC first, then the rest
        f.write("0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n")
    kinds = {
        "baseline": base,
        "progressive": os.path.join(WORK, "progressive.jpg"),
        "luma-first": os.path.join(WORK, "luma-first.jpg"),
    }
    run("cjpeg", "-quality", "85", "-progressive", "-outfile", kinds["progressive"], ppm)
    run("cjpeg", "-quality", "85", "-scans", luma_first, "-outfile", kinds["luma-first"], ppm)
    files = {}
    for kind, orientations in (("baseline", range(1, 9)), ("progressive", (1, 6)),
                               ("luma-first", (8,))):
        for o in orientations:
            path = os.path.join(WORK, f"{kind}-orientation-{o}.jpg")
            if os.path.exists(path):
                os.remove(path)  # exiftool writes no file over another
            run("exiftool", "-q", "-Orientation=%d" % o, "-n", "-o", path, kinds[kind])
            files[f"{kind}, orientation {o}"] = (path, width, height, o, kind)
    return files


def expected_fit(width, height, orientation, kind, dw, dh):
    uw, uh = (height, width) if orientation >= 5 else (width, height)
    for n in (1, 2, 4, 8):
        if -(-uw // n) <= dw and -(-uh // n) <= dh:
            break
    ow, oh = -(-uw // n), -(-uh // n)
    left = (dw - ow) // 2 if ow < dw else 0
    top = (dh - oh) // 2 if oh < dh else 0
    return n, ow, oh, left, top


def clamp(v):
    return max(0, min(255, int(v + 0.5) if v >= 0 else 0))


def block_means(path, out, luma_only):
    """The picture at 1/8 from djpeg's full decode: each 8x8 block's luma
    mean with its 16x16 MCU's chroma mean (4:2:0), written to `out`."""
    full = out + ".full.ppm"
    run("djpeg", "-nosmooth", "-dct", "int", "-pnm", "-outfile", full, path)
    w, h, _, rgb = read_ppm(full)
    ycc = []
    for i in range(0, 3 * w * h, 3):
        r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
        ycc.append((0.299 * r + 0.587 * g + 0.114 * b,
                    -0.168736 * r - 0.331264 * g + 0.5 * b,
                    0.5 * r - 0.418688 * g - 0.081312 * b))

    def mean(k, x0, y0, side):
        xs, ys = range(x0, min(x0 + side, w)), range(y0, min(y0 + side, h))
        return sum(ycc[y * w + x][k] for y in ys for x in xs) / (len(xs) * len(ys))

    bw, bh = -(-w // 8), -(-h // 8)
    pixels = bytearray()
    for by in range(bh):
        for bx in range(bw):
            y = mean(0, 8 * bx, 8 * by, 8)
            if luma_only:
                pixels += bytes([clamp(y)] * 3)
                continue
            cb, cr = mean(1, 16 * (bx // 2), 16 * (by // 2), 16), mean(2, 16 * (bx // 2), 16 * (by // 2), 16)
            pixels += bytes([clamp(y + 1.402 * cr), clamp(y - 0.344136 * cb - 0.714136 * cr),
                             clamp(y + 1.772 * cb)])
    with open(out + ".means.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (bw, bh) + bytes(pixels))
    return out + ".means.ppm"


def reference(path, n, orientation, kind, out):
    """The picture at 1/n from djpeg, turned upright by ImageMagick."""
    if n == 8:
        plain = block_means(path, out, False)
    else:
        plain = out + ".djpeg.pnm"
        run("djpeg", "-scale", f"1/{n}", "-nosmooth", "-dct", "int", "-pnm", "-outfile", plain, path)
    run("convert", plain, *TURN[orientation], out)
    return read_ppm(out)


def check(name, case, dw, dh):
    path, width, height, orientation, kind = case
    shown = os.path.join(WORK, "display.ppm")
    line = run(FIT, "--draw", str(dw), str(dh), path, shown).decode().split()
    got = dict(zip(line[0::2], line[1::2]))
    n, ow, oh, left, top = expected_fit(width, height, orientation, kind, dw, dh)
    want = {"scale": f"1/{n}", "size": f"{ow}x{oh}", "at": f"{left},{top}",
            "orientation": str(orientation), "preview": "0"}
    problems = [f"{k} {got.get(k)}, expected {v}" for k, v in want.items() if got.get(k) != v]
    visible_w, visible_h = min(ow, dw - left), min(oh, dh - top)
    if got.get("drawn") != str(visible_w * visible_h) or got.get("overdrawn") != "0" or \
            got.get("outside") != "0":
        problems.append(f"drawn {got.get('drawn')} (expected {visible_w * visible_h}), overdrawn "
                        f"{got.get('overdrawn')}, outside {got.get('outside')}")
    rw, rh, rc, ref = reference(path, n, orientation, kind, os.path.join(WORK, "reference.pnm"))
    if (rw, rh) != (ow, oh):
        problems.append(f"djpeg and ImageMagick give {rw}x{rh}")
    _, _, _, disp = read_ppm(shown)
    worst = 0
    for Y in range(dh):
        for X in range(dw):
            d = disp[3 * (Y * dw + X):3 * (Y * dw + X) + 3]
            x, y = X - left, Y - top
            if not (0 <= x < visible_w and 0 <= y < visible_h):
                if any(d):
                    problems.append(f"display pixel {X},{Y} drawn outside the picture")
                    return report(name, dw, dh, line, worst, problems)
                continue
            i = (y * rw + x) * rc
            r = ref[i:i + 3] if rc == 3 else bytes([ref[i]] * 3)
            worst = max(worst, max(abs(a - b) for a, b in zip(fields565(d), fields565(r))))
    if worst > TOLERANCE:
        problems.append(f"RGB565 fields up to {worst} apart from djpeg and ImageMagick's")
    return report(name, dw, dh, line, worst, problems)


def report(name, dw, dh, line, worst, problems):
    status = "FAIL: " + "; ".join(problems) if problems else "ok"
    print(f"{name} on {dw}x{dh}: {' '.join(line[:10])}, fields within {worst}: {status}")
    return not problems


files = make_files()
displays = [(320, 240), (240, 320), (100, 60), (33, 17)]
results = [check(name, case, dw, dh) for name, case in files.items() for dw, dh in displays]
print(f"check_fit: {sum(results)} of {len(results)} cases as djpeg and ImageMagick show them")
sys.exit(0 if all(results) else 1)
