# The fixes of a frozen copy, sourced by make_reference.sh and freeze.sh.
#
# apply_fixes DIR WORK COMMIT: applies each patch DIR/*.diff to the files in
# WORK (paths a/FILE, b/FILE), leaves out one that COMMIT's source already
# holds and fails on one that does not apply; the patches applied go to the
# array `applied`.
apply_fixes() {
  local dir=$1 work=$2 commit=$3 fix script
  script=$(basename "$0" .sh)
  applied=()
  for fix in "$dir"/*.diff; do
    [ -e "$fix" ] || continue
    if (cd "$work" && git apply -p1 --check "$fix" 2>/dev/null); then
      (cd "$work" && git apply -p1 "$fix")
      applied+=("$fix")
    elif (cd "$work" && git apply -p1 -R --check "$fix" 2>/dev/null); then
      echo "$script: $commit already holds $(basename "$fix"); left out"
    else
      echo "$script: $(basename "$fix") does not apply to $commit" >&2
      return 1
    fi
  done
}

# fix_notes PATCH...: the comment lines each patch opens with ("// NAME: what
# it changes"), for the frozen copy's header.
fix_notes() {
  local fix
  for fix in "$@"; do
    sed -n '/^\/\//p; /^--- /q' "$fix"
  done
}
