#!/usr/bin/env bash
# Builds the door and codeimp, writes a small demo BBS into build-demo/demo,
# loads its codes with codeimp and starts the door there on node 1, in this
# terminal, as the local caller JOHN SMITH. What to try is printed after
# the session.
#   scripts/demo.sh       a local ANSI call
#   scripts/demo.sh tty   the same call in plain TTY
#   scripts/demo.sh telnet [PORT]
#                         the caller comes in by telnet: the door waits on
#                         127.0.0.1:PORT (default 2323) for one telnet client
# VERIPORT_DEMO_BUILD names another build directory (default build-demo: its
# own, so that an install from build/ is never half made by the demo's).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-ansi}
case "$mode" in
  ansi | tty | telnet) ;;
  *)
    echo "usage: $0 [ansi|tty|telnet [PORT]]" >&2
    exit 2
    ;;
esac

# The demo BBS is written by the test suite's fixture writer, so the demo
# needs what the tests are built with.
source scripts/packages.sh
install_packages cmake g++ make pkg-config libgtest-dev libgmock-dev libvterm-dev

build=${VERIPORT_DEMO_BUILD:-build-demo}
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
  telnet)
    port=${2:-2323}
    # The same caller, remote on COM1 at 38400 bit/s.
    sed -i -e 's/^COM0\r$/COM1\r/' -e 's/^0 BAUD,/38400 BAUD,/' "$demo"/NODE1/DORINFO1.DEF
    door_env=("VERIPORT_COM1=telnet-listen:$port")
    echo "Waiting for one telnet caller; in another terminal run:"
    echo "    telnet 127.0.0.1 $port"
    ;;
esac

status=0
(cd "$demo" && env "${door_env[@]}" ../bin/veriport N1) || status=$?

# After the session, which clears the screen, so that it stays readable.
echo
echo "$message"
echo "codeimp loaded the demo's CODES.TXT: $imported"
echo "The door ended with exit code $status; what it logged is in $demo/VERIPORT.LOG."
