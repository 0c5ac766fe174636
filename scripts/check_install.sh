#!/usr/bin/env bash
# Installs the engine alone (no CLI, window or tests: the standard library is
# all it needs) into a temporary prefix, static and shared, then builds and
# runs examples/embed against each through find_package, and compiles it once
# through pkg-config; builds and runs the programs of docs/engine-api.md
# (examples/doc) on both and checks that the doc shows them as they are; and
# builds a shared object on the static library and loads it.
# Usage: scripts/check_install.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/lib/phase.sh
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$root/build/logs/check_install.log"
mkdir -p build/logs
: > "$log"

fail() {
  echo "check_install: $1 (log: build/logs/check_install.log)" >&2
  tail -30 "$log" >&2
  exit 1
}
quiet() { "$@" >> "$log" 2>&1; }

expected="$work/expected.txt"
cat > "$expected" <<'TXT'
a*b + c = 1
tree: +(*(a, b), c)
a*b + c = 11
variable a = 2
variable b = 0.5
variable c = 10
engine message: Error in syntax: parentheses unbalanced at 1
(1+: refused
recorded 1 message(s)
a/(b-b): fault: Floating point division by zero
a - b = 1.5
TXT

for kind in static shared; do
  shared=OFF
  [[ $kind == shared ]] && shared=ON
  prefix="$work/prefix-$kind"
  # The static engine is configured without a build type: it must default to an optimised one.
  build_type=(-DCMAKE_BUILD_TYPE=Release)
  [[ $kind == static ]] && build_type=()
  quiet cmake -S . -B "$work/engine-$kind" -G Ninja "${build_type[@]}" -DBUILD_SHARED_LIBS=$shared \
    -DMATHCOMP_BUILD_CLI=OFF -DMATHCOMP_BUILD_GUI=OFF -DMATHCOMP_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" || fail "$kind engine: configure failed"
  grep -Eq '^CMAKE_BUILD_TYPE:STRING=(Release|RelWithDebInfo)$' "$work/engine-$kind/CMakeCache.txt" \
    || fail "$kind engine: not an optimised build type"
  quiet cmake --build "$work/engine-$kind" "${jobs[@]}" || fail "$kind engine: build failed"
  quiet cmake --install "$work/engine-$kind" || fail "$kind engine: install failed"

  quiet cmake -S examples/embed -B "$work/embed-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    || fail "$kind example: find_package(mathcomp) failed"
  quiet cmake --build "$work/embed-$kind" || fail "$kind example: build failed"
  status=0
  "$work/embed-$kind/embed" > "$work/out-$kind.txt" 2>> "$log" || status=$?
  # The example ends with 0 only when the division by zero raised its fault.
  [[ $status -eq 0 ]] || fail "$kind example: exit status $status"
  diff -u "$expected" "$work/out-$kind.txt" >> "$log" || fail "$kind example: unexpected output"
  if [[ $kind == shared ]]; then
    ldd "$work/embed-$kind/embed" | grep -q 'libmathcomp\.so\.[0-9]' || fail "shared example: not linked to libmathcomp.so"
  fi
done

# The shared library: versioned SONAME, and only the public API exported.
lib="$(find "$work/prefix-shared" -name 'libmathcomp.so.*.*' | head -1)"
[[ -n "$lib" ]] || fail "shared: no versioned libmathcomp.so"
soname="$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')"
[[ "$soname" =~ ^libmathcomp\.so\.[0-9]+$ ]] || fail "shared: SONAME is '$soname'"
nm -DC --defined-only "$lib" > "$work/exports.txt"
grep -q 'mathcomp::TExpressionTree::SetExpression' "$work/exports.txt" || fail "shared: public API not exported"
grep -q 'typeinfo for mathcomp::ArithmeticFault' "$work/exports.txt" || fail "shared: fault type not exported"
# (A public function may take a detail type, as the Children list's hook does;
# no symbol of mathcomp::detail itself is exported.)
kinds='(typeinfo|typeinfo name|vtable|guard variable|TLS init function|TLS wrapper function) for '
if grep -v ' mathcomp::' "$work/exports.txt" | grep -v -E " ${kinds}mathcomp::" | grep -q . ||
   grep -Eq " [A-Za-z] (${kinds})?mathcomp::detail::" "$work/exports.txt"; then
  grep -v ' mathcomp::[^d]' "$work/exports.txt" >> "$log" || true
  fail "shared: exports more than the public API"
fi

# pkg-config: one compile and link through the .pc file alone.
PKG_CONFIG_PATH="$(dirname "$(find "$work/prefix-static" -name mathcomp.pc | head -1)")"
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
quiet c++ -std=c++20 -o "$work/embed-pc" examples/embed/main.cpp $(pkg-config --cflags --libs mathcomp) \
  || fail "pkg-config: compile failed"
"$work/embed-pc" > "$work/out-pc.txt" 2>> "$log" || fail "pkg-config: example failed"
diff -u "$expected" "$work/out-pc.txt" >> "$log" || fail "pkg-config: unexpected output"

# The programs of docs/engine-api.md: the doc shows each file as it is, and
# each one builds on the installed engine (static and shared) and prints what
# the doc says it prints.
python3 scripts/lib/doc_examples.py docs/engine-api.md --all examples/doc >> "$log" 2>&1 \
  || fail "docs/engine-api.md: its code blocks differ from examples/doc"
for kind in static shared; do
  quiet cmake -S examples/doc -B "$work/doc-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix-$kind" \
    || fail "doc examples ($kind): configure failed"
  quiet cmake --build "$work/doc-$kind" || fail "doc examples ($kind): build failed"
  for source in examples/doc/*.cpp; do
    name="$(basename "$source" .cpp)"
    "$work/doc-$kind/$name" > "$work/doc-$kind-$name.txt" 2>> "$log" || fail "doc example $name ($kind) failed"
    diff -u "examples/doc/$name.out" "$work/doc-$kind-$name.txt" >> "$log" \
      || fail "doc example $name ($kind): unexpected output"
  done
done

# A shared object on the installed static library (it must be position-independent), loaded and called.
# shellcheck disable=SC2046
quiet c++ -std=c++20 -shared -fPIC -o "$work/plugin.so" examples/plugin/plugin.cpp $(pkg-config --cflags --libs mathcomp) \
  -Wl,--no-undefined || fail "plugin: shared object on the static library failed to link"
quiet c++ -std=c++20 -o "$work/load_plugin" examples/plugin/load_plugin.cpp -ldl || fail "plugin: loader failed to build"
"$work/load_plugin" "$work/plugin.so" > "$work/out-plugin.txt" 2>> "$log" || fail "plugin: loading or calling failed"
printf '%s\n' 'x*x + 1 = 10' '(x: no value' '1/(x-x): no value' | diff -u - "$work/out-plugin.txt" >> "$log" \
  || fail "plugin: unexpected output"
echo "check_install: static and shared installs, find_package and pkg-config builds of examples/embed," \
  "the programs of docs/engine-api.md (the doc shows them as they are),"  \
  "and a plugin on the static library pass"
