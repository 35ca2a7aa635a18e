#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and uses it the way README.md tells a user to:
# a task program built with find_package and with pkg-config, each run without LD_LIBRARY_PATH,
# and the installed tools measuring the installed simulator. Nothing else is set: no language
# standard, no compiler, no search path beyond the ones the README names.
#
#   run_consumer.sh BUILD_DIR CONSUMER_DIR WORK_DIR [tools]
# With "tools", the build has the tools, and the installed tree must have them as well.
set -Eeuo pipefail
build_dir="$1"
consumer_dir="$2"
work="$3"
with_tools="${4:-}"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH CXXFLAGS LDFLAGS CPPFLAGS

step() { echo "--- $*"; }

# A failed step shows the outputs it left, so that a failure on another machine can be read.
show_outputs() {
  for f in "$work"/*.log "$work"/*.out "$work"/*/configure.log; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
  done
  return 0
}
trap 'show_outputs' ERR

step "cmake --install $build_dir --prefix $prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"

step "find_package consumer"
mkdir "$work/cmake_consumer"
cp "$consumer_dir/CMakeLists.txt" "$consumer_dir/my_task.cpp" "$work/cmake_consumer/"
(
  cd "$work/cmake_consumer"
  cmake -S . -B build -DCMAKE_PREFIX_PATH="$prefix" >configure.log
  cmake --build build
  build/my_task
)

step "pkg-config consumer"
mkdir "$work/pc_consumer"
cp "$consumer_dir/my_task.cpp" "$work/pc_consumer/"
(
  cd "$work/pc_consumer"
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  g++ my_task.cpp $(pkg-config --cflags --libs measlink) \
    -Wl,-rpath,"$(pkg-config --variable=libdir measlink)" -o my_task
  ./my_task
)

bin="$prefix/bin"
if [ "$with_tools" != tools ]; then
  echo "the libraries work from $prefix"
  exit 0
fi
step "installed tools"
for tool in ecu_sim xcp_task measlink_replay; do
  "$bin/$tool" --help >/dev/null
done
test -x "$bin/measlink_plot"
"$bin/ecu_sim" --port 0 --a2l "$work/ecu.a2l" --spec "$work/ecu.spc" --duration 20 \
  >"$work/sim.out" &
sim_pid=$!
trap 'kill -TERM "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 500); do
  grep -qE '^listening on [0-9]+(\.[0-9]+){3}:[0-9]+$' "$work/sim.out" 2>/dev/null && break
  sleep 0.02
done
# Task names are registered machine-wide: this run takes its own.
"$bin/xcp_task" "$work/ecu.spc" --task-name "consumer_$$" --duration 1 --display none \
  --csv "$work/values.csv" --record "$work/frames.txt" >"$work/task.out"
"$bin/measlink_replay" "$work/frames.txt" >"$work/replay.out"
test -s "$work/values.csv"
test -s "$work/replay.out"
echo "consumers and tools work from $prefix"
