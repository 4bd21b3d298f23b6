#!/usr/bin/env bash
# Builds each preset's packages again from a copy of the sources at another
# path, into a build folder at yet another, and fails unless every package
# SHA256SUMS lists (the archive; the installer, the Debian package) and
# SHA256SUMS itself are byte for byte those the preset's own workflow made in
# build/PRESET (run it first), and no binary in them names either tree.
#
#   packaging/check-reproducible.sh PRESET...
#
# The copy builds no tests: what is packaged does not depend on them.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/tovarin-reproduced-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The commit's time, which the workflow's package took from git; the copy has no git.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

source="$work/elsewhere/sources of tovarin"
mkdir -p "$source"
git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' \
  | xargs -0 cp --parents -t "$source" 2>/dev/null || true
failures=0
for preset in "$@"; do
  # Every package the preset's SHA256SUMS lists: the archive, and the
  # installer or the Debian package where the preset makes one.
  if [ ! -f "build/$preset/SHA256SUMS" ]; then
    echo "FAIL: build/$preset has no packages: run cmake --workflow --preset $preset first"
    failures=$((failures + 1)); continue
  fi
  names=$(awk '{print $2}' "build/$preset/SHA256SUMS")
  build="$work/another/folder/$preset-build"
  echo "== $preset: building again in $build"
  (cd "$source" && cmake --preset "$preset" -B "$build" -DTOVARIN_BUILD_TESTS=OFF >"$work/$preset.log" 2>&1 \
     && cmake --build "$build" >>"$work/$preset.log" 2>&1 \
     && cd "$build" && cpack >>"$work/$preset.log" 2>&1) \
    || { echo "FAIL: $preset did not build again:"; tail -30 "$work/$preset.log"; failures=$((failures + 1)); continue; }
  if ! cmp -s "build/$preset/SHA256SUMS" "$build/SHA256SUMS"; then
    echo "FAIL: SHA256SUMS differs between build/$preset and $build"
    diff "build/$preset/SHA256SUMS" "$build/SHA256SUMS" || true
    failures=$((failures + 1))
  fi
  for name in $names; do
    reference="build/$preset/$name"
    again="$build/$name"
    if cmp -s "$reference" "$again"; then
      echo "same bytes: $name ($(sha256sum "$reference" | cut -c1-16)...)"
    else
      echo "FAIL: $name differs between build/$preset and $build"
      python3 - "$reference" "$again" <<'PY' || true
import sys, tarfile, zipfile, hashlib
def listing(path):
    out = {}
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            for i in z.infolist():
                out[i.filename] = (i.date_time, i.external_attr, hashlib.sha256(z.read(i)).hexdigest()[:16])
    elif path.endswith(".tar.gz"):
        with tarfile.open(path) as t:
            for m in t.getmembers():
                data = t.extractfile(m).read() if m.isfile() else b""
                out[m.name] = (m.mtime, m.mode, m.uid, m.gid, m.uname, hashlib.sha256(data).hexdigest()[:16])
    return out
a, b = listing(sys.argv[1]), listing(sys.argv[2])
for name in sorted(set(a) | set(b)):
    if a.get(name) != b.get(name):
        print(f"  {name}: {a.get(name)} vs {b.get(name)}")
PY
      failures=$((failures + 1))
    fi
    # No path of either tree in any file the package holds. (The installer's
    # files are compressed inside it: they are the zip's, checked there.)
    unpacked="$work/unpacked-$preset-$name"
    mkdir -p "$unpacked"
    case $name in
      *.deb) dpkg-deb --extract "$again" "$unpacked" ;;
      *.exe) continue ;;
      *) cmake -E chdir "$unpacked" cmake -E tar xf "$again" ;;
    esac
    for tree in "$here" "$source" "$build" "$here/build/$preset"; do
      if grep -rlF -- "$tree" "$unpacked" >/dev/null; then
        echo "FAIL: $name holds the path $tree in: $(grep -rlF -- "$tree" "$unpacked" | sed "s|$unpacked/||")"
        failures=$((failures + 1))
      fi
    done
  done
done
if [ "$failures" -gt 0 ]; then
  echo "check-reproducible: $failures FAILED"
  exit 1
fi
echo "check-reproducible: every package the same, byte for byte: $*"
