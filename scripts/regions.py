#!/usr/bin/env python3
"""Rewrites the marked regions of Markdown files, in which scripts keep the
figures they measure:

    <!-- figures:NAME -->
    ...what the script that owns NAME wrote...
    <!-- /figures -->

Usage:
  regions.py [--check] DIR FILE...   each region NAME of the FILEs for which
                                     DIR holds NAME.md gets that file's text;
                                     a region named "version" gets its own
                                     text with the version in DIR/version.txt
                                     put in (find_package(vellox MAJOR.MINOR,
                                     and any MAJOR.MINOR.PATCH); the others
                                     are left alone
  regions.py --set FILE NAME TEXT    region NAME of FILE gets the file TEXT

--check writes nothing: it prints a diff of each region that would change
and exits 1 if any would.
"""

import difflib
import os
import re
import sys

REGION = re.compile(r"(<!-- figures:([a-z0-9-]+) -->\n)(.*?)(<!-- /figures -->)", re.S)


def with_version(text, version):
    major_minor = ".".join(version.split(".")[:2])
    text = re.sub(r"(find_package\(vellox )\d+\.\d+(\.\d+)?", lambda m: m.group(1) + major_minor, text)
    return re.sub(r"\b\d+\.\d+\.\d+\b", version, text)


def rewrite(path, content_of):
    """The file's text with its regions rewritten; content_of(name, old) is
    the new text of a region, or None to leave it."""
    text = open(path).read()

    def one(m):
        new = content_of(m.group(2), m.group(3))
        if new is None:
            return m.group(0)
        if new and not new.endswith("\n"):
            new += "\n"
        return m.group(1) + new + m.group(4)

    return text, REGION.sub(one, text)


def main(argv):
    check = argv[:1] == ["--check"]
    if check:
        argv = argv[1:]
    if argv[:1] == ["--set"]:
        path, name, text_path = argv[1:4]
        new_text = open(text_path).read()
        files = [path]
        content_of = lambda n, old: new_text if n == name else None
    else:
        directory, files = argv[0], argv[1:]
        version_path = os.path.join(directory, "version.txt")
        version = open(version_path).read().strip() if os.path.exists(version_path) else None

        def content_of(name, old):
            if name == "version":
                return with_version(old, version) if version else None
            path = os.path.join(directory, name + ".md")
            return open(path).read() if os.path.exists(path) else None

    drifted = 0
    for path in files:
        old, new = rewrite(path, content_of)
        if old == new:
            continue
        drifted += 1
        if check:
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), new.splitlines(True),
                                                       path + " (as it is)", path + " (as measured)"))
        else:
            open(path, "w").write(new)
            print("regions: rewrote figures in " + path)
    if check and drifted:
        print("regions: %d file(s) hold figures that are no longer what the scripts measure; "
              "bash scripts/figures.sh rewrites them" % drifted)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
