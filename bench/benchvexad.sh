# Sourced by the benchmarks that measure vexad: sets `vexad` to the program
# named by VEXA_BENCH_VEXAD, else to a Release build (without sanitizers)
# made in VEXA_BENCH_BUILD_DIR (default build-bench); `top` is the checkout.
build=${VEXA_BENCH_BUILD_DIR:-$top/build-bench}
vexad=${VEXA_BENCH_VEXAD:-}
if [ -z "$vexad" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_SANITIZE=OFF -DVEXA_TESTS=OFF >/dev/null
  cmake --build "$build" --target vexad -j 4 >/dev/null
  vexad=$build/vexad
fi
