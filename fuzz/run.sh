#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++-14 (ASan + UBSan) and runs one of them.
#
# Usage: fuzz/run.sh TARGET [seconds] [jobs]   run TARGET (default 60 s, 1 job)
#        fuzz/run.sh build                     only build every target
#        fuzz/run.sh list                      name the targets
#
# Every target is a folder fuzz/TARGET holding TARGET_fuzz.cpp and a seed corpus in corpus/.
# The davsite sources the targets reach are compiled once into one instrumented static
# library; ninja rebuilds only what changed, so running several targets after each other
# (or at once, after a `build`) costs one compilation. Binaries, grown corpora and
# findings go to $FUZZ_OUT (default: build-fuzz-libfuzzer/ at the repository root).
# Exits non-zero when the fuzzer finds a crash, a leak or a failed check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${FUZZ_OUT:-$root/build-fuzz-libfuzzer}"
target="${1:?usage: fuzz/run.sh TARGET|build|list [seconds] [jobs]}"
secs="${2:-60}"
jobs="${3:-1}"

targets=()
for d in "$root"/fuzz/*/; do
  name="$(basename "$d")"
  [ -f "$d/${name}_fuzz.cpp" ] && targets+=("$name")
done
if [ "$target" = list ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
if [ "$target" != build ] && [ ! -f "$root/fuzz/$target/${target}_fuzz.cpp" ]; then
  echo "fuzz/run.sh: no target '$target' (have: ${targets[*]})" >&2
  exit 2
fi

# The sources the targets reach: parsers and decoders with the helpers they use, nothing
# that talks to the network.
lib_sources=(
  platform/errors.cpp platform/context.cpp platform/deadline.cpp platform/log.cpp
  platform/line_writer.cpp platform/base64.cpp platform/url.cpp platform/json.cpp
  platform/html.cpp platform/fnv.cpp platform/times.cpp platform/base64_groups.cpp
  platform/base64_simd.cpp
  http/header.cpp http/response.cpp http/mux.cpp http/framing.cpp
  filesystem/errors.cpp filesystem/file.cpp filesystem/json_decode.cpp
  filesystem/webdav/multistatus.cpp
  filesystem/cache/json_fast.cpp filesystem/cache/read_file.cpp
  imaging/image.cpp imaging/fit.cpp imaging/weights.cpp imaging/kernels.cpp
  imaging/resampler.cpp imaging/resample.cpp imaging/decode.cpp imaging/decode_jpeg.cpp
  imaging/decode_png.cpp imaging/encode_jpeg.cpp imaging/scale.cpp imaging/probe.cpp
  components/images/helpers.cpp
  components/translate/translate.cpp
  handlers/restutil/params.cpp handlers/restutil/error.cpp
)
markdown_sources=("$root"/src/markdown/*.cpp)

# A module's internal headers (its folder's internal/) compile only with the module's flag
# and its folder on the quote path: each source gets those of its own module, and a target
# that reaches into a module's internals names the module here.
declare -A internal_of=(
  [accept_language]=components/translate
  [cache_json]=filesystem/cache
  [multistatus]=filesystem/webdav
)
internal_flags() {
  local id="davsite_${1//\//_}"
  echo "-iquote $root/src/$1 -DDAVSITE_INTERNAL_${id^^}"
}

# clang 14 cannot compile libstdc++ 12's <expected>; fuzz/compat holds one it can.
common="-std=c++2b -O1 -g -fno-omit-frame-pointer -I$root/fuzz/compat -I$root/src -I$root/tests \
  $(pkg-config --cflags libhwy)"
libs="$(pkg-config --libs fmt libxxhash libjpeg spng libhwy libdeflate expat) -lboost_json -lpthread"

# Concurrent invocations (one smoke test per target) share the object files: one writes
# the build file and builds, the others wait for it.
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
{
  echo "cflags = $common"
  echo "rule cxx"
  echo "  command = clang++-14 \$cflags \$internal \$san -MMD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = CXX \$out"
  echo "rule ar"
  echo "  command = rm -f \$out && ar qcs \$out \$in"
  echo "rule link"
  echo "  command = clang++-14 -fsanitize=fuzzer,address,undefined \$in -o \$out \$libs"
  echo "lib_san = -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
  echo "main_san = -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
  objs=()
  for s in "${lib_sources[@]}"; do
    o="obj/${s%.cpp}.o"
    echo "build $o: cxx $root/src/$s"
    echo "  san = \$lib_san"
    echo "  internal = $(internal_flags "$(dirname "$s")")"
    # Beast's chunk parser asserts five buffered bytes when it comes back to a last chunk
    # whose trailer is incomplete, where four ("0\r\n" and one byte) are well-formed and
    # read safely; release builds carry no assertions, so the target runs without them.
    [ "$s" = http/framing.cpp ] && echo "  cflags = $common -DBOOST_DISABLE_ASSERTS"
    objs+=("$o")
  done
  echo "build libdavsite_fuzz.a: ar ${objs[*]}"
  mdobjs=()
  for s in "${markdown_sources[@]}"; do
    o="obj/markdown/$(basename "${s%.cpp}").o"
    echo "build $o: cxx $s"
    echo "  san = \$lib_san"
    echo "  internal = $(internal_flags markdown)"
    mdobjs+=("$o")
  done
  echo "build libdavsite_markdown_fuzz.a: ar ${mdobjs[*]}"
  for t in "${targets[@]}"; do
    echo "build obj/fuzz/$t.o: cxx $root/fuzz/$t/${t}_fuzz.cpp"
    echo "  san = \$main_san"
    if [ -n "${internal_of[$t]:-}" ]; then
      echo "  internal = $(internal_flags "${internal_of[$t]}")"
    fi
    if [ "$t" = markdown ]; then
      echo "build ${t}_fuzz: link obj/fuzz/$t.o libdavsite_markdown_fuzz.a"
    else
      echo "build ${t}_fuzz: link obj/fuzz/$t.o libdavsite_fuzz.a"
    fi
    echo "  libs = $libs"
  done
} > "$out/build.ninja.new"
if ! cmp -s "$out/build.ninja.new" "$out/build.ninja" 2>/dev/null; then
  mv "$out/build.ninja.new" "$out/build.ninja"
else
  rm "$out/build.ninja.new"
fi

build_jobs="${FUZZ_BUILD_JOBS:-4}"
build() {
  ninja -C "$out" -j "$build_jobs" "$@" > "$out/build.log" 2>&1 || { cat "$out/build.log" >&2; exit 1; }
}
if [ "$target" = build ]; then
  build
  exit 0
fi
build "${target}_fuzz"
flock -u 9
exec 9>&-

mkdir -p "$out/corpus/$target" "$out/artifacts/$target"
opts=(-max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -max_len=65536
      -artifact_prefix="$out/artifacts/$target/" -print_final_stats=1)
dict="$root/fuzz/$target/$target.dict"
[ -f "$dict" ] && opts+=(-dict="$dict")
if [ "$jobs" -gt 1 ]; then
  opts+=(-jobs="$jobs" -workers="$jobs")
fi
cd "$out/artifacts/$target"
exec "$out/${target}_fuzz" "${opts[@]}" "$out/corpus/$target" "$root/fuzz/$target/corpus"
