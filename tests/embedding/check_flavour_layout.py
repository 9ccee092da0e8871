"""The library's flavour rule, checked on its text: the configuration block
of src/vellox.cpp is the only code that reads the compiler's and the
target's macros, and no preprocessor conditional stands inside a function
body (or any other braces but a namespace's): a tuned variant replaces a
whole function.

Usage: check_flavour_layout.py SRC_DIR"""

import pathlib
import re
import sys

src = pathlib.Path(sys.argv[1])
files = [src / "vellox.cpp"] + sorted(src.glob("vellox_*.inc"))
failures = []

# The macros of the compiler and the target that only the configuration
# block may read.
compiler_macro = re.compile(r"\b(__OPTIMIZE_SIZE__|__OPTIMIZE__|__AVR\w*__|__SSE\w*__|__SIZEOF_\w+__|"
                            r"__BYTE_ORDER__|__ORDER_\w+__|__x86_64__|__arm\w*__|__riscv\w*|__xtensa\w*__|"
                            r"__GNUC__|__clang__)\b")


def strip(text):
    """The text with comments, strings and character literals blanked, line
    breaks kept."""
    out = re.sub(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'",
                 lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return out


for path in files:
    text = strip(path.read_text())
    lines = text.split("\n")
    if path.name == "vellox.cpp":
        start = next(i for i, l in enumerate(lines) if l.startswith("#define VELLOX_TUNE_IS_SIZE"))
        end = next(i for i, l in enumerate(lines) if re.match(r"namespace\s*\{", l))
        config = range(start, end)
    else:
        config = range(0)
    # Depth of braces other than a namespace's.
    stack = []
    for no, line in enumerate(lines):
        if line.lstrip().startswith("#"):
            if re.match(r"\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b", line) and any(stack):
                failures.append(f"{path.name}:{no + 1}: a conditional inside a function body: {line.strip()}")
            if compiler_macro.search(line) and no not in config:
                failures.append(f"{path.name}:{no + 1}: reads a compiler macro outside the configuration block: "
                                f"{line.strip()}")
            continue
        if compiler_macro.search(line) and no not in config and "__attribute__" not in line:
            failures.append(f"{path.name}:{no + 1}: reads a compiler macro outside the configuration block")
        for m in re.finditer(r"[{}]", line):
            if m.group(0) == "{":
                before = line[:m.start()]
                stack.append(not re.search(r"\bnamespace\b[^;]*$", before))
            elif stack:
                stack.pop()

for f in failures:
    print("FAIL  " + f)
print(f"{len(files)} files, {len(failures)} failures")
sys.exit(1 if failures else 0)
