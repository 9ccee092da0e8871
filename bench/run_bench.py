#!/usr/bin/env python3
"""The decoding benchmark's driver (run it through scripts/bench.sh).

For each of the five layouts it makes the same photo-like picture with
tools/make_photo.py (1024 x 768, quality 85 by default) and measures, for
every decoder in bench/bench_decoders.h, full size and 1/8:

  - x86-64 instructions per source pixel: vellox-bench under callgrind,
    counting only the one call of vellox_bench_decode
    (--toggle-collect), so loading the file and allocating the framebuffer
    are left out and the caller's work (byte supplier, MCU placement,
    scanline loop, copy of a returned image) is in. libjpeg-turbo runs with
    its SIMD and again with JSIMD_FORCENONE=1, which turns it off at run
    time; the driver checks that this raises every count. LD_BIND_NOW=1 keeps
    the dynamic linker's symbol lookups out of the counted call.
  - packed output with the caller's copy of each MCU's rows: vellox into
    RGB888 and RGB565 (vellox-bench --options, counting
    vellox_bench_options), beside libjpeg-turbo into JCS_RGB565 without
    SIMD, fancy upsampling or dithering; each RGB565 output is checked to be
    its decoder's RGB cut to 5, 6 and 5 bits.
  - vellox's output options, library only: the 4:2:0 picture decoded with
    each scale and output format of vellox_decode_init's options byte, and
    once skipping every MCU (vellox-bench --options), counting
    vellox_decode_init, vellox_decode_mcu and vellox_skip_mcu alone (the byte
    supplier they call included, the caller's copy of the pixels not), and
    the bounds those figures are held to, reported met or not (never a
    failure: they are figures).
  - memory: vellox's static RAM from the Cortex-M0+ build of
    scripts/check-embedded.sh; for every decoder the peak heap that the decode
    allocates, counted by vellox-bench-heap.

Prints a Markdown report and writes it to --out, with the raw counts beside
it (.tsv). --time adds the median wall-clock time of 15 decodes per case, a
figure that depends on the machine and its load.
"""

import argparse
import concurrent.futures
import datetime
import hashlib
import os
import platform
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Layout name in the tables, make_photo.py's --sampling.
LAYOUTS = [("grey", "grey"), ("4:4:4", "1x1"), ("4:2:2", "2x1"), ("4:4:0", "1x2"), ("4:2:0", "2x2")]

# A row of the tables: label, decoder name for vellox-bench, libjpeg-turbo's
# SIMD on (None: not libjpeg-turbo), has 1/8.
ROWS = [
    ("vellox", "vellox", None, True),
    ("libjpeg-turbo, ISLOW, no fancy upsampling, SIMD", "libjpeg-accurate", True, True),
    ("libjpeg-turbo, ISLOW, no fancy upsampling, no SIMD", "libjpeg-accurate", False, True),
    ("libjpeg-turbo defaults (ISLOW, fancy upsampling), SIMD", "libjpeg-defaults", True, True),
    ("libjpeg-turbo defaults (ISLOW, fancy upsampling), no SIMD", "libjpeg-defaults", False, True),
    ("stb_image (SSE2)", "stb", None, False),
    ("stb_image, STBI_NO_SIMD", "stb-nosimd", None, False),
]

# The goals set for vellox (instructions per pixel, static RAM bytes).
TARGETS = {"420 full": 120, "420 eighth": 30, "grey full": 90, "ram": 2400, "text": 9868}

# vellox's options rows (4:2:0 picture, library only): label, options byte of
# vellox_decode_init, skip every MCU. The options values are those of
# src/vellox.h: VELLOX_SCALE_1_1 0, _1_8 1, _1_2 2, _1_4 3; VELLOX_OUT_PLANES
# 0, _RGB888 4, _RGB565 8, _RGB565_BE 12, _GREY 16.
OPTION_ROWS = [
    ("planes, full", 0, False),
    ("RGB888, full", 4, False),
    ("RGB565, full", 8, False),
    ("RGB565_BE, full", 12, False),
    ("GREY, full (of the colour picture)", 16, False),
    ("planes, 1/2", 2, False),
    ("planes, 1/4", 3, False),
    ("planes, 1/8", 1, False),
    ("every MCU skipped (vellox_skip_mcu)", 0, True),
]
LIBRARY_FUNCTIONS = ("vellox_decode_init", "vellox_decode_mcu", "vellox_skip_mcu")

# Bounds on those rows: text, the row measured, the row it is held to, and
# how: ("times", k) for measured <= k x other, ("plus", k) for measured <=
# other + k.
OPTION_BOUNDS = [
    ("1/4 ≤ 1.3 × 1/8", "planes, 1/4", "planes, 1/8", ("times", 1.3)),
    ("1/2 ≤ 1.7 × 1/8", "planes, 1/2", "planes, 1/8", ("times", 1.7)),
    ("RGB888 full ≤ planes full + 3", "RGB888, full", "planes, full", ("plus", 3)),
    ("RGB565 full ≤ RGB888 full + 3", "RGB565, full", "RGB888, full", ("plus", 3)),
    ("GREY full ≤ 0.7 × RGB888 full", "GREY, full (of the colour picture)", "RGB888, full", ("times", 0.7)),
    ("skipping every MCU ≤ 1/8", "every MCU skipped (vellox_skip_mcu)", "planes, 1/8", ("times", 1.0)),
]


def run(cmd, env=None, check=True):
    p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and p.returncode != 0:
        sys.exit("bench: %s failed (%d):\n%s%s" % (" ".join(cmd), p.returncode, p.stdout, p.stderr))
    return p


def fields(line):
    return dict(kv.split("=", 1) for kv in line.split())


# ---------------------------------------------------------------------------
# Images


def make_images(photos, width, height, quality, jobs):
    """The five files, remade only when make_photo.py or the parameters change."""
    script = os.path.join(ROOT, "tools", "make_photo.py")
    stamp = hashlib.sha256(open(script, "rb").read()).hexdigest()[:12]
    os.makedirs(photos, exist_ok=True)
    todo, paths = [], {}
    for name, sampling in LAYOUTS:
        tag = name.replace(":", "")
        path = os.path.join(photos, "photo-%dx%d-q%d-%s-%s.jpg" % (width, height, quality, tag, stamp))
        paths[name] = path
        if not os.path.exists(path):
            todo.append([sys.executable, script, path + ".tmp", "--width", str(width), "--height",
                         str(height), "--sampling", sampling, "--quality", str(quality)])
    if todo:
        print("bench: drawing %d photo-like pictures with tools/make_photo.py ..." % len(todo), file=sys.stderr)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            list(pool.map(run, todo))
        for cmd in todo:
            os.replace(cmd[2], cmd[2][:-4])
    return paths


# ---------------------------------------------------------------------------
# Measurements


def counted(args, functions, env):
    """One run of vellox-bench under callgrind, counting the named functions."""
    cmd = (["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] +
           ["--toggle-collect=" + f for f in functions] + args)
    p = run(cmd, env=env)
    m = re.search(r"Collected : (\d+)", p.stderr)
    if not m:
        sys.exit("bench: no callgrind total for %s:\n%s" % (" ".join(cmd), p.stderr))
    out = fields(p.stdout.strip())
    out["instructions"] = int(m.group(1))
    return out


def callgrind(binary, decoder, simd, eighth, path, functions=("vellox_bench_decode",)):
    env = dict(os.environ, LD_BIND_NOW="1")
    env.pop("JSIMD_FORCENONE", None)
    if simd is False:
        env["JSIMD_FORCENONE"] = "1"
    return counted([binary] + (["--eighth"] if eighth else []) + [decoder, path], functions, env)


def callgrind_options(binary, options, skip, path):
    """vellox-bench --options under callgrind, counting the library's own functions."""
    args = [binary, "--options", str(options)] + (["--skip"] if skip else []) + ["vellox", path]
    return counted(args, LIBRARY_FUNCTIONS, dict(os.environ, LD_BIND_NOW="1"))


def callgrind_packed(binary, options, eighth, path):
    """vellox into a packed format (VELLOX_OUT_RGB888 4, VELLOX_OUT_RGB565 8;
    VELLOX_SCALE_1_8 added with eighth), counting the whole decode with the
    caller's copy of each MCU's rows."""
    args = [binary, "--options", str(options + (1 if eighth else 0)), "vellox", path]
    return counted(args, ("vellox_bench_options",), dict(os.environ, LD_BIND_NOW="1"))


def native(binary, decoder, simd, eighth, path, repeat=0):
    env = dict(os.environ)
    env.pop("JSIMD_FORCENONE", None)
    if simd is False:
        env["JSIMD_FORCENONE"] = "1"
    cmd = [binary] + (["--eighth"] if eighth else []) + (["--repeat", str(repeat)] if repeat else []) + [decoder, path]
    return fields(run(cmd, env=env).stdout.strip())


def embedded_figures():
    """vellox's Cortex-M0+ sizes, from the build that the test suite checks
    (printed whether or not that script's checks pass: they are figures
    here)."""
    p = run(["bash", os.path.join(ROOT, "scripts", "check-embedded.sh")], check=False)
    # The first such line is the budgets' build (without full progressive
    # decoding where the library has that switch).
    m = re.search(r"^Cortex-M0\+ \([^)]*\)[^:\n]*: text (\d+), data (\d+), bss (\d+)", p.stdout, re.M)
    if not m:
        sys.exit("bench: cannot read scripts/check-embedded.sh's output:\n" + p.stdout)
    return {"ram": int(m.group(2)) + int(m.group(3)), "text": int(m.group(1))}


# ---------------------------------------------------------------------------
# Report


def per_pixel(r, pixels):
    return r["instructions"] / pixels


def fmt(v):
    return "%.1f" % v


def thousands(n):
    return "{:,}".format(n)


def machine_line():
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    def version(cmd):
        try:
            return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout.splitlines()[0]
        except (OSError, IndexError):
            return "?"
    def package(name):
        try:
            return subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True).stdout or "?"
        except OSError:
            return "?"
    return ("%s, %d cores, %s %s; %s; %s; libjpeg-turbo %s (Debian libjpeg62-turbo); stb_image %s (Debian libstb-dev)"
            % (cpu, os.cpu_count() or 0, platform.system(), platform.machine(), version(["g++", "--version"]),
               version(["valgrind", "--version"]), package("libjpeg62-turbo"), package("libstb-dev")))


def commit_line():
    """The commit measured, "+ changes" when the tree differs from it."""
    def git(*args):
        return subprocess.run(["git", "-C", ROOT] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    head = git("rev-parse", "--short=12", "HEAD").stdout.strip() or "unknown"
    changed = git("status", "--porcelain", "--untracked-files=no").stdout.strip()
    return "commit %s%s" % (head, " + uncommitted changes" if changed else "")


def targets_summary(table, today):
    """The targets' first table, speed only (the sizes and stacks are
    scripts/figures.sh's, checked by the test command), stamped: for the
    README's and the docs' regions named bench-targets (scripts/bench.sh)."""
    first = table[:table.index("")] if "" in table else table
    rows = [[c.strip() for c in l.strip().strip("|").split("|")] for l in first]
    keep = [i for i, c in enumerate(rows[0]) if not c.startswith(("static RAM", "flash", "code", "stack"))]
    lines = ["| " + " | ".join(r[i] for i in keep) + " |" for r in rows]
    cpu = machine_line().split(";")[0]
    return ("Measured by `scripts/bench-targets.sh`: the cost per source pixel of decoding a photo-like "
            "1024×768 4:2:0 JPEG (quality 85) from flash, CPU cycles on the AVR under simavr, "
            "instructions executed in the decoder under qemu on the others (%s; %s; %s).\n\n%s\n"
            % (today, commit_line(), cpu, "\n".join(lines)))


def memory_text(label, decoder, heap_full, heap_eighth, emb, out_bytes):
    if decoder == "vellox":
        heap = "" if heap_full == 0 and (heap_eighth in (None, 0)) else ", heap %s B" % thousands(heap_full)
        return "%s B static (Cortex-M0+)%s" % (thousands(emb["ram"]), heap or ", no heap")
    text = "heap %s B" % thousands(heap_full)
    if decoder.startswith("stb"):
        text += " (holds its returned %s B image)" % thousands(out_bytes)
    if heap_eighth is not None:
        text += "; 1/8: %s B" % thousands(heap_eighth)
    return text


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"), help="build folder with bench/vellox-bench")
    ap.add_argument("--photos", help="where the pictures go (default BUILD/photos)")
    ap.add_argument("--out", default=os.path.join(ROOT, "out", "bench.md"))
    ap.add_argument("--width", type=int, default=1024)
    ap.add_argument("--height", type=int, default=768)
    ap.add_argument("--quality", type=int, default=85)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--time", action="store_true", help="also the median wall-clock time of 15 decodes")
    ap.add_argument("--targets", help="a script printing the Cortex-M figures (Markdown) to include")
    ap.add_argument("--no-targets", action="store_true", help="leave the Cortex-M figures out")
    args = ap.parse_args()

    bench = os.path.join(args.build, "bench", "vellox-bench")
    bench_heap = os.path.join(args.build, "bench", "vellox-bench-heap")
    bench_fast = os.path.join(args.build, "bench", "vellox-bench-fast")
    photos = args.photos or os.path.join(args.build, "photos")
    images = make_images(photos, args.width, args.height, args.quality, args.jobs)
    pixels = args.width * args.height
    emb = embedded_figures()

    # Every case: (layout, row index, eighth).
    cases = [(layout, i, eighth) for layout, _ in LAYOUTS for i, row in enumerate(ROWS)
             for eighth in (False, True) if row[3] or not eighth]
    # vellox once more counting its own two functions only, which splits its
    # figure into the library and the caller's supplier and placement.
    library_cases = [c for c in cases if ROWS[c[1]][1] == "vellox"]
    print("bench: %d decodes under callgrind, %d at a time ..." % (len(cases) + len(library_cases), args.jobs),
          file=sys.stderr)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        counted = dict(zip(cases, pool.map(
            lambda c: callgrind(bench, ROWS[c[1]][1], ROWS[c[1]][2], c[2], images[c[0]]), cases)))
        library = dict(zip(library_cases, pool.map(
            lambda c: callgrind(bench, "vellox", None, c[2], images[c[0]],
                                ("vellox_decode_init", "vellox_decode_mcu")), library_cases)))
        options = dict(zip(OPTION_ROWS, pool.map(
            lambda r: callgrind_options(bench, r[1], r[2], images["4:2:0"]), OPTION_ROWS)))
        fast_cases = [(layout, eighth) for layout, _ in LAYOUTS for eighth in (False, True)]
        fast = dict(zip(fast_cases, pool.map(
            lambda c: callgrind(bench_fast, "vellox", None, c[1], images[c[0]]), fast_cases)))
        rgb888 = dict(zip(fast_cases, pool.map(
            lambda c: callgrind_packed(bench, 4, c[1], images[c[0]]), fast_cases)))
        rgb565 = dict(zip(fast_cases, pool.map(
            lambda c: callgrind_packed(bench, 8, c[1], images[c[0]]), fast_cases)))
        turbo565 = dict(zip(fast_cases, pool.map(
            lambda c: callgrind(bench, "libjpeg-rgb565", False, c[1], images[c[0]]), fast_cases)))
    heap = {c: native(bench_heap, ROWS[c[1]][1], ROWS[c[1]][2], c[2], images[c[0]]) for c in cases}
    timed = {}
    if args.time:
        print("bench: timing %d cases ..." % len(cases), file=sys.stderr)
        timed = {c: native(bench, ROWS[c[1]][1], ROWS[c[1]][2], c[2], images[c[0]], repeat=15) for c in cases}

    problems = []
    for c in cases:
        if counted[c]["fnv"] != heap[c]["fnv"]:
            problems.append("%s %s: output differs between runs" % (c[0], ROWS[c[1]][0]))
        if int(heap[c]["heap_left"]) != 0:
            problems.append("%s %s: %s heap bytes not freed" % (c[0], ROWS[c[1]][0], heap[c]["heap_left"]))
        if heap[c]["heap_peak"] == str(2**64 - 1):
            problems.append("%s %s: too many heap blocks to count" % (c[0], ROWS[c[1]][0]))
    # JSIMD_FORCENONE must change libjpeg-turbo's counts, or the no-SIMD rows
    # would silently repeat the SIMD ones. Every full-size decode has SIMD
    # paths (IDCT, colour conversion); at 1/8 some have none (grey: the 1x1
    # IDCT and the grey-to-RGB copy are plain C), so there it is only shown.
    simd_ratios = {False: [], True: []}
    for layout, _ in LAYOUTS:
        for i, row in enumerate(ROWS):
            if row[2] is True:
                for eighth in (False, True):
                    on, off = counted[(layout, i, eighth)], counted[(layout, i + 1, eighth)]
                    ratio = off["instructions"] / on["instructions"]
                    if not eighth and ratio < 1.05:
                        problems.append("JSIMD_FORCENONE=1 raised the count of %s, %s, full by only %.3f times"
                                        % (row[1], layout, ratio))
                    simd_ratios[eighth].append(ratio)
                    if off["fnv"] != on["fnv"]:
                        problems.append("%s %s: SIMD and no-SIMD outputs differ" % (row[1], layout))

    # The options rows' output against the plain decodes: planes placed as RGB
    # are the same bytes as the full-size decode, and 1/8 the reduced one.
    # (RGB888 clamps green once where the planes clamp it after each of its
    # corrections, so that a YCbCr picture's saturated pixels differ.)
    by_label = {r[0]: options[r] for r in OPTION_ROWS}
    for label, plain in (("planes, full", False), ("planes, 1/8", True)):
        if by_label[label]["fnv"] != counted[("4:2:0", 0, plain)]["fnv"]:
            problems.append("vellox %s: output differs from the plain %s decode" % (label, "1/8" if plain else "full"))

    for layout, eighth in fast_cases:
        if fast[(layout, eighth)]["fnv"] != counted[(layout, 0, eighth)]["fnv"]:
            problems.append("vellox with VELLOX_FAST_HUFFMAN, %s %s: output differs from the plain build"
                            % (layout, "1/8" if eighth else "full"))

    for layout, eighth in fast_cases:
        if layout == "grey" and rgb888[(layout, eighth)]["fnv"] != counted[(layout, 0, eighth)]["fnv"]:
            problems.append("vellox into RGB888, %s %s: output differs from the planes decode"
                            % (layout, "1/8" if eighth else "full"))

    # RGB565 is RGB888 cut to 5, 6 and 5 bits: vellox's packed RGB565 is its
    # RGB888 so cut, and libjpeg-turbo's (undithered) its accurate RGB's.
    accurate = next(i for i, r in enumerate(ROWS) if r[1] == "libjpeg-accurate" and r[2] is False)
    for layout, eighth in fast_cases:
        size = "1/8" if eighth else "full"
        if rgb565[(layout, eighth)]["fnv"] != rgb888[(layout, eighth)]["fnv565"]:
            problems.append("vellox into RGB565, %s %s: output is not its RGB888 cut to RGB565" % (layout, size))
        if turbo565[(layout, eighth)]["fnv"] != counted[(layout, accurate, eighth)]["fnv565"]:
            problems.append("libjpeg-turbo into RGB565, %s %s: output is not its RGB cut to RGB565" % (layout, size))

    def ipp(layout, i, eighth):
        c = (layout, i, eighth)
        return fmt(per_pixel(counted[c], pixels)) if c in counted else "–"

    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    sizes = ", ".join("%s %s B" % (l, thousands(os.path.getsize(images[l]))) for l, _ in LAYOUTS)
    out = []
    out.append("# Decoding benchmark")
    out.append("")
    stamp = "%s; %s; %s." % (today, commit_line(), machine_line())
    out.append(stamp)
    out.append("")
    out.append("Photo-like %d×%d pictures from `tools/make_photo.py` (seed 1), quality %d, one per layout (%s). "
               "x86-64 instructions per source pixel (%s pixels) counted by callgrind over one decode "
               "through each decoder's public interface into the caller's RGB framebuffer, the caller's "
               "pixel copy included; gcc -O2; file loading excluded. 1/8 is vellox's reduced mode and "
               "libjpeg-turbo's scale_num = 1, scale_denom = 8; stb_image has no scaled decoding."
               % (args.width, args.height, args.quality, sizes, thousands(pixels)))
    out.append("")
    out.append("## Headline: %d×%d, quality %d" % (args.width, args.height, args.quality))
    out.append("")
    out.append("| decoder | 4:2:0 full | 4:2:0 1/8 | grey full | memory (4:2:0 full) |")
    out.append("|---|---|---|---|---|")
    for i, (label, decoder, _, _) in enumerate(ROWS):
        c420 = ("4:2:0", i, False)
        e = ("4:2:0", i, True)
        out.append("| %s | %s | %s | %s | %s |" % (
            label, ipp("4:2:0", i, False), ipp("4:2:0", i, True), ipp("grey", i, False),
            memory_text(label, decoder, int(heap[c420]["heap_peak"]),
                        int(heap[e]["heap_peak"]) if e in heap else None, emb, pixels * 3)))
    out.append("| *goals for vellox* | *≤ %d* | *≤ %d* | *≤ %d* | *≤ %s B static* |"
               % (TARGETS["420 full"], TARGETS["420 eighth"], TARGETS["grey full"], thousands(TARGETS["ram"])))
    out.append("")
    out.append("vellox on the Cortex-M0+ (`scripts/check-embedded.sh`, arm-none-eabi-g++ -Os): "
               "%s B of static RAM (budget %s), %s B of code (.text, constant tables included; budget %s), "
               "the budgets that script checks."
               % (thousands(emb["ram"]), thousands(TARGETS["ram"]), thousands(emb["text"]), thousands(TARGETS["text"])))
    out.append("")
    out.append("## Every layout")
    out.append("")
    head = "| layout | decoder | full | 1/8 | peak heap, full / 1/8 |"
    if timed:
        head += " ms full / 1/8 |"
    out.append(head)
    out.append("|---|---|---|---|---|" + ("---|" if timed else ""))
    for layout, _ in LAYOUTS:
        for i, (label, decoder, _, has8) in enumerate(ROWS):
            hf = thousands(int(heap[(layout, i, False)]["heap_peak"]))
            he = thousands(int(heap[(layout, i, True)]["heap_peak"])) if has8 else "–"
            line = "| %s | %s | %s | %s | %s / %s B |" % (layout, label, ipp(layout, i, False),
                                                        ipp(layout, i, True), hf, he)
            if timed:
                tf = timed[(layout, i, False)]["ms_median"]
                te = timed[(layout, i, True)]["ms_median"] if has8 else "–"
                line += " %s / %s |" % (tf, te)
            out.append(line)
    out.append("")
    def layout_table(row_label, cell):
        """A table of vellox's figures: a column a layout, a row for full size and one for 1/8."""
        out.append("| | " + " | ".join(l for l, _ in LAYOUTS) + " |")
        out.append("|---" * (len(LAYOUTS) + 1) + "|")
        for eighth in (False, True):
            out.append("| %s | %s |" % (row_label(eighth), " | ".join(cell(layout, eighth) for layout, _ in LAYOUTS)))
        out.append("")

    def scale(eighth):
        return "1/8" if eighth else "full"

    def library_and_caller(layout, eighth):
        c = (layout, 0, eighth)
        lib = per_pixel(library[c], pixels)
        return "%s + %s" % (fmt(lib), fmt(per_pixel(counted[c], pixels) - lib))

    out.append("vellox's own part (vellox_decode_init and vellox_decode_mcu, counted alone), the rest being the "
               "caller's byte supplier and MCU placement:")
    out.append("")
    layout_table(lambda eighth: scale(eighth) + ", library + caller", library_and_caller)
    out.append("vellox built with VELLOX_FAST_HUFFMAN=1 (its fast tier for cores with RAM to spare: "
               "2,048 B more static RAM, a table per AC code passing a term over in one lookup), "
               "with the caller's copy as above; its output is checked to be the plain build's:")
    out.append("")
    layout_table(scale, lambda layout, eighth: fmt(per_pixel(fast[(layout, eighth)], pixels)))
    # libjpeg-turbo without SIMD at its defaults: the row of ROWS it is.
    turbo = next(i for i, r in enumerate(ROWS) if r[1] == "libjpeg-defaults" and r[2] is False)
    out.append("vellox into packed RGB888 (`VELLOX_OUT_RGB888`; `VELLOX_SCALE_1_8` for 1/8), the caller's "
               "copy of each MCU's rows into the framebuffer included (a memcpy a row, where planes take a "
               "gather of three bytes a pixel), and its ratio to libjpeg-turbo without SIMD at its defaults; "
               "its output is checked to be the planes decode's:")
    out.append("")

    def against_turbo(layout, eighth):
        v = per_pixel(rgb888[(layout, eighth)], pixels)
        return "%s (%.2f×)" % (fmt(v), v / per_pixel(counted[(layout, turbo, eighth)], pixels))

    layout_table(scale, against_turbo)
    out.append("vellox into packed RGB565 (`VELLOX_OUT_RGB565`, little-endian), the caller's copy of each "
               "MCU's rows included as above, beside libjpeg-turbo into `JCS_RGB565` without SIMD "
               "(`JSIMD_FORCENONE=1`), ISLOW, no fancy upsampling, no dithering, into the same framebuffer of "
               "2 bytes a pixel, in the same run; vellox's output is checked to be its RGB888 cut to 5, 6 and "
               "5 bits, libjpeg-turbo's to be its RGB so cut:")
    out.append("")
    out.append("| | " + " | ".join(l for l, _ in LAYOUTS) + " |")
    out.append("|---" * (len(LAYOUTS) + 1) + "|")
    for eighth in (False, True):
        def v565(layout):
            return per_pixel(rgb565[(layout, eighth)], pixels)
        def t565(layout):
            return per_pixel(turbo565[(layout, eighth)], pixels)
        out.append("| %s, vellox RGB565 (to libjpeg-turbo) | %s |" % (scale(eighth), " | ".join(
            "%s (%.2f×)" % (fmt(v565(l)), v565(l) / t565(l)) for l, _ in LAYOUTS)))
        out.append("| %s, vellox RGB565 − RGB888 | %s |" % (scale(eighth), " | ".join(
            "%+.1f" % (v565(l) - per_pixel(rgb888[(l, eighth)], pixels)) for l, _ in LAYOUTS)))
        out.append("| %s, libjpeg-turbo RGB565, no SIMD | %s |" % (scale(eighth), " | ".join(
            fmt(t565(l)) for l, _ in LAYOUTS)))
    out.append("")
    out.append("Bounds on vellox's RGB565 at full size (reported, not enforced): ≤ its RGB888 + 3, and ≤ 0.90 × "
               "libjpeg-turbo's RGB565 without SIMD.")
    out.append("")
    out.append("| bound | " + " | ".join(l for l, _ in LAYOUTS) + " |")
    out.append("|---" * (len(LAYOUTS) + 1) + "|")
    for text, limit in (("RGB565 ≤ RGB888 + 3", lambda l: per_pixel(rgb888[(l, False)], pixels) + 3),
                        ("RGB565 ≤ 0.90 × libjpeg-turbo RGB565", lambda l: 0.9 * per_pixel(turbo565[(l, False)], pixels))):
        cells = []
        for l, _ in LAYOUTS:
            v = per_pixel(rgb565[(l, False)], pixels)
            cells.append("%s ≤ %s: %s" % (fmt(v), fmt(limit(l)), "yes" if v <= limit(l) else "**no**"))
        out.append("| %s | %s |" % (text, " | ".join(cells)))
    out.append("")
    out.append("## vellox's output options, library only (4:2:0)")
    out.append("")
    out.append("The 4:2:0 picture through each scale and output format of vellox_decode_init's options byte, "
               "and once passing every MCU over with vellox_skip_mcu; instructions per source pixel in "
               "vellox_decode_init, vellox_decode_mcu and vellox_skip_mcu (the byte supplier they call "
               "included, the caller's copy of the output not).")
    out.append("")
    out.append("| options | output | library, per source pixel |")
    out.append("|---|---|---|")
    for r in OPTION_ROWS:
        o = options[r]
        out.append("| %s | %s×%s | %s |" % (r[0], o["out_width"], o["out_height"], fmt(per_pixel(o, pixels))))
    out.append("")
    out.append("Bounds on these figures (reported, not enforced):")
    out.append("")
    out.append("| bound | measured | limit | met |")
    out.append("|---|---|---|---|")
    for text, row, other, (how, k) in OPTION_BOUNDS:
        v, w = per_pixel(by_label[row], pixels), per_pixel(by_label[other], pixels)
        limit = w * k if how == "times" else w + k
        out.append("| %s | %s | %s | %s |" % (text, fmt(v), fmt(limit), "yes" if v <= limit else "**no**"))
    out.append("")
    out.append("Heap: bytes asked of malloc and still held at the worst moment of one decode (vellox-bench-heap); "
               "the caller's framebuffer is not counted. JSIMD_FORCENONE=1 multiplied libjpeg-turbo's full-size "
               "counts by %.2f to %.2f and its 1/8 counts by %.3f to %.3f%s."
               % (min(simd_ratios[False]), max(simd_ratios[False]), min(simd_ratios[True]), max(simd_ratios[True]),
                  "" if problems else ", the output staying identical"))
    if timed:
        out.append("")
        out.append("Wall-clock: median of 15 decodes on this machine, as loaded as it was; not a stable figure.")

    # --- Cortex-M figures from the emulated targets -----------------------
    # HOOK: the emulated Cortex-M0 / M4 targets (targets/, qemu microbit and
    # mps2-an386 with an instruction-counting plugin) print their own table.
    out.append("")
    out.append("## Emulated targets")
    out.append("")
    targets = None if args.no_targets else args.targets
    if targets:
        name = os.path.relpath(targets, ROOT)
        log = os.path.splitext(os.path.abspath(args.out))[0] + "-targets.log"
        print("bench: running %s (a few minutes; its log goes to %s) ..." % (name, os.path.relpath(log, ROOT)),
              file=sys.stderr)
        p = run(["bash", targets], check=False)
        os.makedirs(os.path.dirname(log), exist_ok=True)
        with open(log, "w") as f:
            f.write(p.stdout + p.stderr)
        # Its tables, a blank line between two.
        table, last = [], -2
        for n, l in enumerate(p.stdout.splitlines()):
            if l.startswith("|"):
                if table and n != last + 1:
                    table.append("")
                table.append(l)
                last = n
        if p.returncode == 0 and table:
            out.append("From `%s` (its log: `%s`):" % (name, os.path.relpath(log, ROOT)))
            out.append("")
            out.extend(table)
            with open(os.path.splitext(os.path.abspath(args.out))[0] + "-targets.md", "w") as f:
                f.write(targets_summary(table, today))
        else:
            out.append("`%s` failed (status %d) or printed no table; the end of its output:\n\n```\n%s\n```"
                       % (name, p.returncode, "\n".join((p.stdout + p.stderr).splitlines()[-20:])))
            problems.append("the Cortex-M figures script failed")
    else:
        out.append("Skipped: %s." % ("--no-targets" if args.no_targets else "no --targets script given"))

    if problems:
        out.append("")
        out.append("## Problems")
        out.append("")
        out.extend("- " + p for p in problems)

    report = "\n".join(out) + "\n"
    print(report)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(report)
    with open(os.path.splitext(args.out)[0] + ".tsv", "w") as f:
        f.write("layout\tdecoder\tsimd\tscale\tinstructions\tper_pixel\theap_peak\tfnv\n")
        for c in cases:
            row = ROWS[c[1]]
            f.write("%s\t%s\t%s\t%s\t%d\t%.2f\t%s\t%s\n" % (
                c[0], row[1], {None: "", True: "on", False: "off"}[row[2]], "1/8" if c[2] else "full",
                counted[c]["instructions"], per_pixel(counted[c], pixels), heap[c]["heap_peak"], counted[c]["fnv"]))
        for r in OPTION_ROWS:
            o = options[r]
            f.write("4:2:0\tvellox-library options=%d%s\t\t1/%s\t%d\t%.2f\t0\t%s\n" % (
                r[1], " skip" if r[2] else "", o["scale"].split("/")[1], o["instructions"],
                per_pixel(o, pixels), o["fnv"]))
        for name, simd, runs in (("vellox rgb888", "", rgb888), ("vellox rgb565", "", rgb565),
                                 ("libjpeg-rgb565", "off", turbo565)):
            for (layout, eighth), r in runs.items():
                f.write("%s\t%s\t%s\t%s\t%d\t%.2f\t0\t%s\n" % (
                    layout, name, simd, "1/8" if eighth else "full", r["instructions"], per_pixel(r, pixels), r["fnv"]))
    print("bench: report in %s" % os.path.relpath(args.out, ROOT), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
