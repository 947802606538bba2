#!/usr/bin/env bash
# Builds the tests with the sanitizers and runs them; any report fails the run.
#
#   asan  every test (unit, integration, the fault run) with AddressSanitizer and
#         UndefinedBehaviorSanitizer in build-asan, the davsite the integration tests start
#         included. Undefined behaviour aborts (-fno-sanitize-recover) instead of printing
#         and going on; leaks fail a test binary at its exit. Left out: the browser test
#         (it measures nothing about our memory that the integration tests do not, and
#         Chromium's start under ASan pressure only makes it slower) and the fuzz smoke
#         tests (they build their own ASan + UBSan + libFuzzer binaries with clang).
#   tsan  the concurrency-heavy tests with ThreadSanitizer in build-tsan: platform_test
#         (task and worker pools, line writer, logger), http_test and server_test
#         (the server), valkey_client_test, filesystem_cache_test (cache, streamed reads,
#         the refresh cycle), filesystem_test (the WebDAV guard), components_images_test
#         (gate, shared renditions) and faults_test (the whole davsite, built with TSan,
#         under load through Valkey and WebDAV outages). Asio's fences draw -Wtsan, a warning
#         and not an error.
#
# Usage: scripts/sanitizers.sh [asan] [tsan]   (default: both)
# JOBS sets the build and test parallelism (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
tsan_tests=(platform_test http_test server_test valkey_client_test filesystem_cache_test filesystem_test
  components_images_test faults_test)

configure() {  # configure DIR FLAGS
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS=$2" "-DCMAKE_CXX_FLAGS=$2" \
    "-DDAVSITE_WERROR=${DAVSITE_WERROR:-OFF}" \
    "${@:3}" >/dev/null
}

run_asan() {
  configure build-asan -fno-sanitize-recover=undefined -DDAVSITE_SANITIZE=ON
  cmake --build build-asan -j "$jobs"
  (cd build-asan &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --output-on-failure -j "$jobs" -LE 'browser|fuzz-smoke')
}

run_tsan() {
  configure build-tsan "-fsanitize=thread -Wno-error=tsan" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
  cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
  mkdir -p build-tsan/logs
  local failed=()
  # Each binary runs its own tests one after another; the binaries run $jobs at a time.
  printf '%s\n' "${tsan_tests[@]}" |
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" xargs -P "$jobs" -I{} \
      sh -c 'cd build-tsan && ./{} >logs/{}.log 2>&1 && echo "tsan: {} passed" || { echo "tsan: {} FAILED"; exit 1; }' ||
    failed=(yes)
  if [ ${#failed[@]} -gt 0 ]; then
    for t in "${tsan_tests[@]}"; do
      if ! grep -q '^\[  PASSED  \]' "build-tsan/logs/$t.log" || grep -q 'ThreadSanitizer' "build-tsan/logs/$t.log"; then
        echo "== build-tsan/logs/$t.log"
        tail -80 "build-tsan/logs/$t.log"
      fi
    done
    return 1
  fi
}

steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(asan tsan)
for s in "${steps[@]}"; do
  start=$SECONDS
  "run_$s"
  echo "sanitizers: $s took $((SECONDS - start)) s"
done
