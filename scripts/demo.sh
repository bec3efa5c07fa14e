#!/usr/bin/env bash
# Builds the door, writes a small demo BBS into build/demo and starts the
# door there on node 1, in this terminal, as the local caller JOHN SMITH.
#   scripts/demo.sh       a local ANSI call
#   scripts/demo.sh tty   the same call in plain TTY
# VERIPORT_DEMO_BUILD names another build directory (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-ansi}
case "$mode" in
  ansi | tty) ;;
  *)
    echo "usage: $0 [ansi|tty]" >&2
    exit 2
    ;;
esac

# The demo BBS is written by the test suite's fixture writer, so the demo
# needs what the tests are built with.
source scripts/packages.sh
install_packages cmake g++ make pkg-config libgtest-dev libgmock-dev libvterm-dev

build=${VERIPORT_DEMO_BUILD:-build}

cmake -S . -B "$build" -DVERIPORT_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target mkdemo
# The door's program target exists once its main program does.
if [ -f door/main.cpp ]; then
  cmake --build "$build" -j"$(nproc)" --target veriport
fi

"$build"/bin/mkdemo "$build"/demo
if [ "$mode" = tty ]; then
  cp "$build"/demo/DORINFO1.TTY "$build"/demo/NODE1/DORINFO1.DEF
fi

if [ ! -x "$build"/bin/veriport ]; then
  echo "$build/bin/veriport is not built yet; $build/bin holds:"
  ls -1 "$build"/bin
  exit 0
fi

cd "$build"/demo
exec ../bin/veriport N1
