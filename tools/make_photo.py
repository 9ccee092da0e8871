#!/usr/bin/env python3
"""Make a photo-like test picture and encode it as a baseline JPEG with cjpeg.

The benchmarks need an image that costs what a photograph costs: smooth
regions, texture at every scale, sensor-like noise and a few hard edges, not
the flat fields and bars of the test card. The picture is drawn here with
integer arithmetic and a fixed pseudo-random generator only, so the same
parameters give the same pixels on every machine:

  - luminance: a fractal (diamond-square) plasma over the whole frame, its
    roughness falling by half per octave like the 1/f spectrum of natural
    scenes;
  - colour: two more plasmas, coarser, as blue-yellow and red-green offsets
    around the luminance;
  - detail: hard-edged discs and thin straight lines scattered over the frame
    (objects and wires, the sharp edges that cost the most coefficients);
  - noise: a triangular +-12 level per channel, like a small camera sensor.

The picture is written as PPM (or PGM for grey) and handed to Debian's cjpeg
(libjpeg-turbo-progs) with the standard Huffman tables:

  tools/make_photo.py OUT.jpg [--width 1024] [--height 768]
                      [--sampling 2x2|2x1|1x2|1x1|grey] [--quality 85]
                      [--restart MCUS] [--seed N] [--optimize] [--ppm PATH]

--sampling gives the luma's factors (the chroma is always 1x1): 2x2 is 4:2:0,
2x1 4:2:2, 1x2 4:4:0, 1x1 4:4:4; grey writes one component. --restart puts a
restart marker every MCUS MCUs. --ppm also keeps the drawn picture. The same
drawing serves every layout, so one size and seed give five comparable files.
The bytes stay the same as long as cjpeg does (libjpeg-turbo 2.1.5 here).
"""

import argparse
import os
import subprocess
import sys
import tempfile

# ---------------------------------------------------------------------------
# A fixed pseudo-random generator (a 32-bit xorshift), so that nothing depends
# on Python's own random module or its version.
# ---------------------------------------------------------------------------


class Rng:
    def __init__(self, seed):
        self.state = (seed * 2654435761 + 0x9E3779B9) & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def below(self, n):
        return self.next() % n

    def signed(self, amplitude):
        """A value in [-amplitude, amplitude]."""
        return self.below(2 * amplitude + 1) - amplitude


# ---------------------------------------------------------------------------
# Plasma: diamond-square on a (2^k + 1) square grid, values in 1/256 levels.
# ---------------------------------------------------------------------------


def plasma(size_log2, rng, amplitude, first_octave_scale=1):
    n = (1 << size_log2) + 1
    grid = [0] * (n * n)
    amp = amplitude * 256
    for y in (0, n - 1):
        for x in (0, n - 1):
            grid[y * n + x] = rng.signed(amp)
    step = n - 1
    amp //= first_octave_scale
    while step > 1:
        half = step // 2
        # Square step: the centre of every square gets its corners' mean.
        for y in range(half, n, step):
            row = y * n
            up = (y - half) * n
            down = (y + half) * n
            for x in range(half, n, step):
                s = (grid[up + x - half] + grid[up + x + half] +
                     grid[down + x - half] + grid[down + x + half])
                grid[row + x] = (s >> 2) + rng.signed(amp)
        # Diamond step: the middle of every edge gets its neighbours' mean.
        for y in range(0, n, half):
            row = y * n
            start = half if (y // half) % 2 == 0 else 0
            for x in range(start, n, step):
                s = 0
                c = 0
                if y >= half:
                    s += grid[row - half * n + x]
                    c += 1
                if y + half < n:
                    s += grid[row + half * n + x]
                    c += 1
                if x >= half:
                    s += grid[row + x - half]
                    c += 1
                if x + half < n:
                    s += grid[row + x + half]
                    c += 1
                grid[row + x] = s // c + rng.signed(amp)
        step = half
        amp = amp * 5 // 8          # roughness: a little above the 1/f slope
    return grid, n


def size_log2_for(width, height):
    k = 1
    while (1 << k) < max(width, height):
        k += 1
    return k


def stretch(grid, n, width, height, low, high):
    """Map the plasma's range within the frame linearly onto [low, high]."""
    vals = [grid[y * n + x] for y in range(height) for x in range(width)]
    lo, hi = min(vals), max(vals)
    span = max(hi - lo, 1)
    return [low + (v - lo) * (high - low) // span for v in vals]


# ---------------------------------------------------------------------------
# The picture
# ---------------------------------------------------------------------------


def draw(width, height, seed):
    rng = Rng(seed)
    k = size_log2_for(width, height)
    lum_grid, n = plasma(k, rng, 128)
    luma = stretch(lum_grid, n, width, height, 16, 240)
    cb_grid, n = plasma(k, rng, 128, first_octave_scale=2)
    cb = stretch(cb_grid, n, width, height, -70, 70)
    cr_grid, n = plasma(k, rng, 128, first_octave_scale=2)
    cr = stretch(cr_grid, n, width, height, -60, 60)

    r = [0] * (width * height)
    g = [0] * (width * height)
    b = [0] * (width * height)
    for i in range(width * height):
        y, u, v = luma[i], cb[i], cr[i]
        r[i] = y + v
        g[i] = y - (u + v) // 2
        b[i] = y + u

    # Hard-edged discs, a few per 100 x 100 pixels, of one colour each with a
    # little of the texture showing through.
    scale = max(1, min(width, height))
    discs = max(2, width * height // 12000)
    for _ in range(discs):
        cx, cy = rng.below(width), rng.below(height)
        radius = 2 + rng.below(max(2, scale // 12))
        colour = (rng.below(256), rng.below(256), rng.below(256))
        r2 = radius * radius
        for y in range(max(0, cy - radius), min(height, cy + radius + 1)):
            dy = y - cy
            for x in range(max(0, cx - radius), min(width, cx + radius + 1)):
                dx = x - cx
                if dx * dx + dy * dy <= r2:
                    i = y * width + x
                    r[i] = (3 * colour[0] + r[i]) >> 2
                    g[i] = (3 * colour[1] + g[i]) >> 2
                    b[i] = (3 * colour[2] + b[i]) >> 2

    # Thin lines, one or two pixels wide, dark or light.
    lines = max(2, (width + height) // 80)
    for _ in range(lines):
        x0, y0 = rng.below(width), rng.below(height)
        x1, y1 = rng.below(width), rng.below(height)
        level = 20 if rng.below(2) == 0 else 235
        thick = 1 + rng.below(2)
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for s in range(steps + 1):
            x = x0 + (x1 - x0) * s // steps
            y = y0 + (y1 - y0) * s // steps
            for t in range(thick):
                if 0 <= y + t < height:
                    i = (y + t) * width + x
                    r[i] = g[i] = b[i] = level

    # Sensor noise: the sum of two uniform values, triangular in -12..12.
    for i in range(width * height):
        r[i] += rng.signed(6) + rng.signed(6)
        g[i] += rng.signed(6) + rng.signed(6)
        b[i] += rng.signed(6) + rng.signed(6)
    clamp = lambda v: 0 if v < 0 else 255 if v > 255 else v
    return [clamp(v) for v in r], [clamp(v) for v in g], [clamp(v) for v in b]


def ppm_bytes(width, height, planes):
    r, g, b = planes
    out = bytearray(b"P6\n%d %d\n255\n" % (width, height))
    pix = bytearray(3 * width * height)
    pix[0::3] = bytes(r)
    pix[1::3] = bytes(g)
    pix[2::3] = bytes(b)
    return bytes(out + pix)


def pgm_bytes(width, height, planes):
    # The same luminance weights an encoder uses, in 16-bit fixed point.
    r, g, b = planes
    grey = bytes((19595 * r[i] + 38470 * g[i] + 7471 * b[i] + 32768) >> 16
                 for i in range(width * height))
    return b"P5\n%d %d\n255\n" % (width, height) + grey


SAMPLINGS = {
    "1x1": "1x1,1x1,1x1",
    "2x1": "2x1,1x1,1x1",
    "1x2": "1x2,1x1,1x1",
    "2x2": "2x2,1x1,1x1",
    "grey": None,
    "grey2x2": "2x2",
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("output", help="the JPEG file to write")
    ap.add_argument("--width", type=int, default=1024)
    ap.add_argument("--height", type=int, default=768)
    ap.add_argument("--sampling", default="2x2",
                    help="one of %s, or cjpeg's own per-component list (2x2,1x2,1x2); "
                         "grey2x2 is grey with 2x2 factors" % ", ".join(sorted(SAMPLINGS)))
    ap.add_argument("--rgb", action="store_true", help="code R, G and B without colour transform")
    ap.add_argument("--quality", type=int, default=85)
    ap.add_argument("--restart", type=int, default=0, metavar="MCUS",
                    help="a restart marker every MCUS MCUs (0: none)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--optimize", action="store_true",
                    help="optimised Huffman tables instead of the standard ones")
    ap.add_argument("--ppm", help="also keep the drawn picture (PPM, or PGM for grey)")
    args = ap.parse_args()
    if not (1 <= args.width <= 16384 and 1 <= args.height <= 16384):
        sys.exit("make_photo: width and height must be 1..16384")

    planes = draw(args.width, args.height, args.seed)
    if args.sampling not in SAMPLINGS and not all(
            len(f) == 3 and f[1] == "x" for f in args.sampling.split(",")):
        sys.exit("make_photo: unknown sampling %r" % args.sampling)
    grey = args.sampling.startswith("grey")
    picture = (pgm_bytes if grey else ppm_bytes)(args.width, args.height, planes)
    if args.ppm:
        with open(args.ppm, "wb") as f:
            f.write(picture)

    cmd = ["cjpeg", "-quality", str(args.quality), "-baseline"]
    if grey:
        cmd.append("-grayscale")
    if args.rgb:
        cmd.append("-rgb")
    sample = SAMPLINGS.get(args.sampling, args.sampling)
    if sample:
        cmd += ["-sample", sample]
    if args.restart:
        cmd += ["-restart", "%dB" % args.restart]
    if args.optimize:
        cmd.append("-optimize")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "picture.pgm" if grey else "picture.ppm")
        with open(src, "wb") as f:
            f.write(picture)
        cmd += ["-outfile", args.output, src]
        subprocess.run(cmd, check=True)


if __name__ == "__main__":
    main()
