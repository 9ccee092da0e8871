#!/usr/bin/env python3
"""How close vellox's reduced scales come to what they stand for.

For each picture (ImageMagick's built-in `wizard:` and a seeded
`plasma:fractal`) in each layout (grey, 4:4:4, 4:2:2, 4:2:0; cjpeg quality
85, integer DCT), vellox-decode's --scale 1/8, 1/4 and 1/2 against:

  - the block means: the mean of each (n x n)-pixel block of djpeg's full-size
    decode (-dct int -nosmooth), rounded, n being the scale's divisor (at 1/8
    the 8x8 block means);
  - djpeg -scale 1/n (-dct int -nosmooth), libjpeg-turbo's own reduced
    decode.

Prints a Markdown table: the largest and the mean absolute difference per
channel, R/G/B (or the one grey value). Usage:

  bench/reduced_accuracy.py --decoder build-tools/tools/vellox-decode [--work DIR]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

PICTURES = [
    ("wizard:", ["wizard:"]),
    ("plasma 320×240", ["-seed", "1", "-size", "320x240", "plasma:fractal"]),
]
LAYOUTS = [("grey", ["-grayscale"]), ("4:4:4", ["-sample", "1x1"]), ("4:2:2", ["-sample", "2x1"]),
           ("4:2:0", ["-sample", "2x2"])]
SCALES = [8, 4, 2]


def run(cmd, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if p.returncode != 0:
        sys.exit("reduced_accuracy: %s failed:\n%s" % (" ".join(cmd), p.stderr.decode(errors="replace")))
    return p.stdout


def read_pnm(data):
    """(width, height, channels, bytes) of a binary PPM or PGM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    channels = {b"P6": 3, b"P5": 1}[fields[0]]
    w, h = int(fields[1]), int(fields[2])
    return w, h, channels, data[pos:pos + w * h * channels]


def as_rgb(img):
    w, h, c, px = img
    if c == 3:
        return img
    return w, h, 3, bytes(v for v in px for _ in range(3))


def block_means(img, n):
    """The rounded mean of each n x n block (smaller at the right and bottom edges)."""
    w, h, c, px = img
    ow, oh = (w + n - 1) // n, (h + n - 1) // n
    out = bytearray(ow * oh * c)
    for by in range(oh):
        for bx in range(ow):
            ys, xs = range(by * n, min(h, by * n + n)), range(bx * n, min(w, bx * n + n))
            count = len(ys) * len(xs)
            for k in range(c):
                total = sum(px[(y * w + x) * c + k] for y in ys for x in xs)
                out[(by * ow + bx) * c + k] = (total + count // 2) // count
    return ow, oh, c, bytes(out)


def differences(a, b):
    """Per channel: (largest, mean) absolute difference."""
    if a[:3] != b[:3]:
        sys.exit("reduced_accuracy: sizes differ: %s and %s" % (a[:3], b[:3]))
    c = a[2]
    out = []
    for k in range(c):
        d = [abs(x - y) for x, y in zip(a[3][k::c], b[3][k::c])]
        out.append((max(d), sum(d) / len(d)))
    return out


def cell(diffs):
    return "%s (%s)" % ("/".join(str(m) for m, _ in diffs), "/".join("%.2f" % a for _, a in diffs))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--decoder", required=True, help="vellox-decode")
    ap.add_argument("--convert", default=shutil.which("convert-im6.q16") or "convert")
    ap.add_argument("--work", help="folder for the files (default: a temporary one)")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="vellox-reduced-")
    os.makedirs(work, exist_ok=True)

    rows = []
    for name, source in PICTURES:
        tag = name.split()[0].strip(":")
        ppm = os.path.join(work, tag + ".ppm")
        run([args.convert] + source + ["-depth", "8", "ppm:" + ppm])
        for layout, flags in LAYOUTS:
            jpg = os.path.join(work, "%s-%s.jpg" % (tag, layout.replace(":", "")))
            with open(ppm, "rb") as f:
                open(jpg, "wb").write(run(["cjpeg", "-quality", "85", "-dct", "int"] + flags, stdin=f))
            full = read_pnm(run(["djpeg", "-dct", "int", "-nosmooth", "-pnm", jpg]))
            grey = full[2] == 1
            for n in SCALES:
                out = os.path.join(work, "%s-%s-1_%d.ppm" % (tag, layout.replace(":", ""), n))
                run([args.decoder, "--scale", "1/%d" % n, jpg, out])
                mine = read_pnm(open(out, "rb").read())
                means = block_means(full, n)
                ref = read_pnm(run(["djpeg", "-dct", "int", "-nosmooth", "-scale", "1/%d" % n, "-pnm", jpg]))
                if grey:
                    mine = (mine[0], mine[1], 1, mine[3][0::3]) if mine[2] == 3 else mine
                rows.append((name, "%dx%d" % full[:2], layout, n, differences(mine, means),
                             differences(mine, ref)))

    print("| picture | layout | scale | against the block means of djpeg's full decode | against djpeg -scale 1/n |")
    print("|---|---|---|---|---|")
    for name, size, layout, n, means, ref in rows:
        print("| %s (%s) | %s | 1/%d | %s | %s |" % (name, size, layout, n, cell(means), cell(ref)))
    print()
    print("Largest absolute difference per channel, R/G/B (grey: one value), and in brackets the mean "
          "absolute difference; cjpeg -quality 85 -dct int, djpeg -dct int -nosmooth.")


if __name__ == "__main__":
    main()
