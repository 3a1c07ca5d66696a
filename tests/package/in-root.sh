#!/bin/bash
# Run inside the fresh Debian 12 root by tests/package/run, with the package
# at $1 and a copy of tests/consumer at $2 (the C program's sources in
# project/, the Tcl script that looks for the extension): installs the
# package as a user would, then uses what it installed.
set -euo pipefail
deb=$1
consumer=$2
export DEBIAN_FRONTEND=noninteractive
say() { echo "package test: $*"; }
fail() { echo "package test: FAILED: $*" >&2; exit 1; }
install() { apt-get install -y -q --no-install-recommends "$@" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; fail "apt-get install $*"; }; }

# The package and its Depends alone: nothing recommended, no build tools yet.
say "apt-get install $deb"
install "$deb"
cd "$(mktemp -d)"

# Every program and shared object finds every library it links.
while read -r file; do
  case $file in
    /usr/bin/*|*.so)
      if ldd "$file" | grep -q 'not found'; then
        ldd "$file" >&2
        fail "$file links a library the package's Depends do not bring"
      fi ;;
  esac
done < <(dpkg -L mrcops)

say "mrcops demo"
mrcops demo --out demo >demo.txt || { cat demo.txt >&2; fail "mrcops demo"; }
grep -q 'find, every offset: *offset (500, 240), sum 68.1458: planted particle 4' demo.txt ||
  { cat demo.txt >&2; fail "mrcops demo did not find the planted particle"; }
test -s demo/micrograph.mrc && test -s demo/micrograph.png || fail "mrcops demo wrote no micrograph"

say "python3 -c 'import mrcops'"
python3 -c '
import numpy, mrcops
assert mrcops.__file__.startswith("/usr/lib/python3/dist-packages/"), mrcops.__file__
image = numpy.zeros((24, 31), numpy.float32)
block = numpy.arange(1, 13, dtype=numpy.float32).reshape(3, 4)
image = mrcops.paste(image, block, at=(17, 5))
mrcops.write("pasted.mrc", image, voxel_size=1.5)
back = mrcops.read("pasted.mrc")
assert back.data.shape == (24, 31) and back.voxel_size == (1.5, 1.5, 1.5), (back.data.shape, back.voxel_size)
assert (back.data[5:8, 17:21] == block).all() and back.data.sum() == block.sum()
match = mrcops.find(back.data, block)
assert match.offset == (17.0, 5.0) and match.sum == 0.0, (match.offset, match.sum)
print("found at", match.offset)
' || fail "the Python module"

# The tools a user brings to look at the manual and to build against the
# libraries, and what the package suggests for building against them.
mapfile -t suggests < <(dpkg-deb -f "$deb" Suggests | tr ',' '\n' | sed 's/^ *//; s/ .*//')
say "installing man-db, tclsh, a C compiler, pkg-config, cmake and the Suggests: ${suggests[*]}"
install man-db tcl8.6 gcc libc6-dev make pkg-config cmake "${suggests[@]}"

say "man -w mrcops"
page=$(man -w mrcops) || fail "man -w mrcops"
[ "$page" = /usr/share/man/man1/mrcops.1.gz ] || fail "man -w mrcops gave $page"
MANWIDTH=80 man mrcops 2>&1 | grep -q 'demo' || fail "man mrcops does not render"

say "Tcl finds the Tk extension"
tclsh8.6 "$consumer/find-extension.tcl" >/dev/null || fail "package require tkipformat would not find the extension"

# run_consumer PROGRAM shared|static: the program gives the results worked
# out by hand, and is linked to the kind of libraries asked for.
run_consumer() {
  local program=$1 kind=$2 linked=static
  "$program" scratch.mrc >consumer.txt 2>&1 || { cat consumer.txt >&2; fail "$program"; }
  grep -q 'consumer: all results as expected' consumer.txt || { cat consumer.txt >&2; fail "$program"; }
  if objdump -p "$program" | grep -q 'NEEDED *libimagejobs\.so$'; then linked=shared; fi
  [ "$linked" = "$kind" ] || fail "$program is linked to the $linked libraries, not the $kind ones"
}
libraries=(mrcops-imagejobs mrcops-imageops mrcops-numerics mrcops-layerline mrcops-tkipformat)
say "a C program built with pkg-config, shared libraries"
gcc "$consumer/project/consumer.c" -o consumer-shared $(pkg-config --cflags --libs "${libraries[@]}") ||
  fail "building with pkg-config"
run_consumer ./consumer-shared shared
say "a C program built with pkg-config, static libraries"
gcc "$consumer/project/consumer.c" -o consumer-static $(pkg-config --cflags --libs "${libraries[@]/%/-static}") ||
  fail "building with the -static pkg-config files"
run_consumer ./consumer-static static
for use_static in OFF ON; do
  say "a C program built with find_package(mrcops), mrcops_USE_STATIC_LIBS=$use_static"
  cmake -S "$consumer/project" -B "cmake-$use_static" -Dmrcops_USE_STATIC_LIBS=$use_static >cmake.txt 2>&1 &&
    cmake --build "cmake-$use_static" >>cmake.txt 2>&1 || { cat cmake.txt >&2; fail "building with find_package"; }
  if [ $use_static = ON ]; then kind=static; else kind=shared; fi
  run_consumer "cmake-$use_static/consumer" $kind
done
say "all checks passed"
