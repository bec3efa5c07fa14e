#!/usr/bin/env bash
# Builds the door and codeimp, writes a small demo BBS into build/demo,
# loads its codes with codeimp and starts the door there on node 1, in this
# terminal, as the local caller JOHN SMITH. What to try is printed after
# the session.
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
demo=$build/demo

cmake -S . -B "$build" -DVERIPORT_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target mkdemo veriport codeimp >/dev/null

# The BBS, then its codes loaded as a sysop loads them.
message=$("$build"/bin/mkdemo "$demo")
imported=$(cd "$demo" && ../bin/codeimp | tr '\r' '\n' | grep '^Totals')

# Each mode sets up the line and the drop file the door is started with.
door_env=()
case "$mode" in
  ansi) ;;
  tty) cp "$demo"/DORINFO1.TTY "$demo"/NODE1/DORINFO1.DEF ;;
esac

status=0
(cd "$demo" && env "${door_env[@]}" ../bin/veriport N1) || status=$?

# After the session, which clears the screen, so that it stays readable.
echo
echo "$message"
echo "codeimp loaded the demo's CODES.TXT: $imported"
echo "The door ended with exit code $status; what it logged is in $demo/VERIPORT.LOG."
