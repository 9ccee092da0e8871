"""The package manifests that embedded users install from: the Arduino
library's library.properties, PlatformIO's library.json, the ESP-IDF
component's idf_component.yml and the Zephyr module (zephyr/module.yml,
zephyr/Kconfig). Each must parse, state the header's version where it
states one, and hand the build src/ and its sources alone, with every other
file of src/ (the files vellox.cpp includes) beside them. (The CMake code of
the ESP-IDF and Zephyr builds is checked against stubs by
check_platforms.cmake, the versions of library.properties and the header
by check_version.cmake.)

Usage: check_manifests.py ROOT"""

import fnmatch
import json
import pathlib
import re
import sys
import tempfile

import kconfiglib
import yaml

root = pathlib.Path(sys.argv[1])
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


header = (root / "src/vellox.h").read_text()
version = re.search(r'#define VELLOX_VERSION_STRING "([^"]*)"', header).group(1)
# What the library is: every C or C++ source in src/.
library_sources = sorted(str(p.relative_to(root)) for p in (root / "src").iterdir()
                         if p.suffix in (".c", ".cpp"))
print(f"header version {version}; library sources {library_sources}")

# Arduino: the fields the library format (1.5) requires, which
# the Arduino library linter holds a library to before the Library Manager
# takes it.
properties = {}
for line in (root / "library.properties").read_text().splitlines():
    if line.strip() and not line.startswith("#"):
        key, _, value = line.partition("=")
        properties[key] = value
for field in ("name", "version", "author", "maintainer", "sentence", "paragraph", "category",
              "url", "architectures"):
    check(properties.get(field, "").strip() != "", f"library.properties: {field} is given")
check(re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9 _.-]{0,62}", properties.get("name", "")) is not None,
      "library.properties: name of up to 63 letters, digits, spaces, '_', '.', '-'")
check(properties.get("category") in ("Display", "Communication", "Signal Input/Output", "Sensors",
                                     "Device Control", "Timing", "Data Storage", "Data Processing",
                                     "Other"),
      f"library.properties: category {properties.get('category')} is one of the Arduino library format's")
check(re.fullmatch(r"https?://[^\s/$.?#][^\s]*", properties.get("url", "")) is not None,
      f"library.properties: url {properties.get('url')} is an http(s) URL")
check(not properties.get("paragraph", "").startswith(properties.get("sentence", "-")),
      "library.properties: the paragraph does not repeat the sentence")
check(all((root / "src" / h.strip()).is_file() for h in properties.get("includes", "").split(",")),
      f"library.properties: includes {properties.get('includes')} are in src/")

# PlatformIO: the sources are srcDir's files that srcFilter lets in.
manifest = json.loads((root / "library.json").read_text())
check(manifest.get("name") == "vellox", "library.json: name vellox")
check(manifest.get("version") == version, f"library.json: version {manifest.get('version')}")
build = manifest.get("build", {})
src_dir = root / build.get("srcDir", "src")
check(build.get("srcDir") == "src" and build.get("includeDir") == "src",
      "library.json: srcDir and includeDir are src")
patterns = build.get("srcFilter", ["+<*>"])
if isinstance(patterns, str):
    patterns = patterns.split()
selected = set()
for path in sorted(p for p in src_dir.rglob("*") if p.is_file()):
    name = str(path.relative_to(src_dir))
    for pattern in patterns:
        sign, glob = pattern[0], pattern[2:-1]
        if fnmatch.fnmatch(name, glob):
            (selected.add if sign == "+" else selected.discard)(str(path.relative_to(root)))
check(sorted(selected) == library_sources,
      f"library.json: compiles {sorted(selected)}")
check(all((root / "src" / h).is_file() for h in manifest.get("headers", [])),
      f"library.json: headers {manifest.get('headers')} are in src/")
exported = manifest.get("export", {}).get("include", [])
check(all((root / p).exists() for p in exported), "library.json: every exported path exists")
# The package holds all of src/, so the files vellox.cpp includes ship too.
check("src" in exported, "library.json: exports the whole of src/")

# ESP-IDF component manager.
component = yaml.safe_load((root / "idf_component.yml").read_text())
check(component.get("version") == version,
      f"idf_component.yml: version {component.get('version')}")
check("idf" in component.get("dependencies", {}),
      "idf_component.yml: names the ESP-IDF versions it works with")

# Zephyr: module.yml points at the CMake folder and the Kconfig file.
module = yaml.safe_load((root / "zephyr/module.yml").read_text())
check(module.get("name") == "vellox", "zephyr/module.yml: name vellox")
module_build = module.get("build", {})
check((root / module_build.get("cmake", "-") / "CMakeLists.txt").is_file(),
      f"zephyr/module.yml: cmake folder {module_build.get('cmake')} has a CMakeLists.txt")
kconfig = root / module_build.get("kconfig", "-")
check(kconfig.is_file(), f"zephyr/module.yml: kconfig {module_build.get('kconfig')} exists")

# The Kconfig file read by Kconfiglib, as Zephyr's build reads it, below a
# stand-in for Zephyr's own C++ option, under the name of each release:
# CPLUSPLUS up to Zephyr 3.2 (2.7 LTS among them), CPP from 3.3 on.
# CONFIG_VELLOX is a bool, off unless chosen, and needs C++.
for cpp in ("CPP", "CPLUSPLUS"):
    with tempfile.TemporaryDirectory() as scratch:
        top = pathlib.Path(scratch) / "Kconfig"
        top.write_text(f'config {cpp}\n\tbool "C++"\n\nsource "{kconfig.resolve()}"\n')
        kconf = kconfiglib.Kconfig(str(top), warn_to_stderr=False)
    vellox = kconf.syms.get("VELLOX")
    check(vellox is not None and vellox.type == kconfiglib.BOOL,
          f"zephyr/Kconfig under {cpp}: VELLOX is a bool")
    if vellox is not None:
        check(vellox.str_value == "n", f"zephyr/Kconfig under {cpp}: VELLOX is off by default")
        kconf.syms[cpp].set_value("n")
        vellox.set_value("y")
        check(vellox.str_value == "n", f"zephyr/Kconfig under {cpp}: VELLOX stays off without {cpp}")
        kconf.syms[cpp].set_value("y")
        vellox.set_value("y")
        check(vellox.str_value == "y", f"zephyr/Kconfig under {cpp}: VELLOX can be chosen with {cpp}")
    check(not kconf.warnings, f"zephyr/Kconfig under {cpp}: no warnings {kconf.warnings}")

print(f"{len(failures)} failed" if failures else "every manifest agrees")
sys.exit(1 if failures else 0)
