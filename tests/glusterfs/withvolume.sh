#!/usr/bin/env bash
# Runs a program with a GlusterFS volume of one brick mounted twice, two
# mounts standing for two machines that share one BBS tree:
#   bash tests/glusterfs/withvolume.sh PROGRAM [ARGS...]
# The program finds the mounts in VERIPORT_GLUSTER_MOUNTS ("M1:M2") and a
# directory on the local disk, for comparison, in VERIPORT_GLUSTER_LOCAL.
#
# VERIPORT_GLUSTER_CONFIG picks the client and volume settings:
#   documented (the default)  what doc/SYSOP.md requires
#   default                   Gluster's own defaults, to see what goes wrong
#   directio                  only the mount option direct-io-mode=enable
#   directio-quickread        that and the volume's performance.quick-read off
#
# Needs root, /dev/fuse and Debian's glusterfs-server and glusterfs-client;
# without them it says why and ends with 77 (ctest: skipped). It starts
# glusterd when none runs and stops that one (by its pid) at the end; the
# volume, its mounts and the brick go on every path, a failure or a signal
# included. What a run killed outright left behind is cleared at the next
# start. One run at a time on a machine (a lock under /run/lock).
set -uo pipefail

skip() {
  echo "SKIPPED: the GlusterFS test cannot run on this machine: $*" >&2
  exit 77
}

[ $# -ge 1 ] || {
  echo "usage: $0 PROGRAM [ARGS...]" >&2
  exit 2
}
[ "$(id -u)" -eq 0 ] || skip "it is not run as root (mounting a volume needs root)"
[ -c /dev/fuse ] || skip "there is no /dev/fuse (FUSE is not available)"
for c in glusterd gluster mount.glusterfs; do
  command -v "$c" >/dev/null ||
    skip "$c is missing (install glusterfs-server and glusterfs-client; scripts/test.sh does as root)"
done

config=${VERIPORT_GLUSTER_CONFIG:-documented}
case $config in
documented)
  mount_options=direct-io-mode=enable,attribute-timeout=0
  volume_options=(performance.quick-read off performance.stat-prefetch off)
  ;;
default)
  mount_options=defaults
  volume_options=()
  ;;
directio)
  mount_options=direct-io-mode=enable
  volume_options=()
  ;;
directio-quickread)
  mount_options=direct-io-mode=enable
  volume_options=(performance.quick-read off)
  ;;
*)
  echo "$0: VERIPORT_GLUSTER_CONFIG=$config is not a configuration" >&2
  exit 2
  ;;
esac

lockdir=/run/lock
[ -d "$lockdir" ] || lockdir=/tmp
state=/var/tmp/veriport-glusterfs-test
# Every program this script starts is given the lock's descriptor closed:
# a glusterd left running must not hold the lock.
exec 9>"$lockdir/veriport-glusterfs-test.lock"
if ! flock -w 120 9; then
  echo "another GlusterFS test run has held $lockdir/veriport-glusterfs-test.lock for 2 minutes" >&2
  exit 1
fi
mkdir -p "$state"

g() { gluster --mode=script "$@"; }
glusterd_up() { g pool list >/dev/null 2>&1; }
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = glusterd ]; }

# Stops a glusterd of ours by its pid, and waits for it to go.
stop_glusterd() {
  local pid=$1 i
  kill "$pid" 2>/dev/null
  for i in $(seq 50); do
    alive "$pid" || break
    sleep 0.1
  done
  alive "$pid" && kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -f "$state/glusterd.pid"
}

unmount() {
  local m=$1 i
  for i in $(seq 20); do
    mountpoint -q "$m" || return 0
    umount "$m" 2>/dev/null && return 0
    sleep 0.2
  done
  umount -l "$m" 2>/dev/null
}

# A volume of this script's, its mounts and its brick.
remove_volume() {
  local vol=$1 m
  while read -r m; do unmount "$m"; done < <(awk -v src=":/$vol" '{
    for (i = 7; i < NF; i++) if ($i == "-") break
    if ($(i + 1) == "fuse.glusterfs" && substr($(i + 2), length($(i + 2)) - length(src) + 1) == src) print $5
  }' /proc/self/mountinfo)
  if g volume info "$vol" >/dev/null 2>&1; then
    g volume stop "$vol" force >/dev/null 2>&1
    g volume delete "$vol" >/dev/null 2>&1
  fi
}

# The logs Gluster writes for each run's mounts and brick, under names
# taken from their paths.
run_logs() { ls /var/log/glusterfs/*veriport-glusterfs-test-run.* /var/log/glusterfs/bricks/*veriport-glusterfs-test-run.* 2>/dev/null; }

# Left by a run that was killed outright, or that failed: its mounts,
# volumes, brick directories and logs, and the glusterd it started.
clear_leftovers() {
  local vol dir pid
  pid=$(cat "$state/glusterd.pid" 2>/dev/null)
  if [ -n "$pid" ] && ! alive "$pid"; then rm -f "$state/glusterd.pid"; fi
  if glusterd_up; then
    for vol in $(g volume list 2>/dev/null | grep '^veriport-test-'); do
      remove_volume "$vol"
      echo "removed the volume $vol that an earlier run left" >&2
    done
  fi
  for dir in "$state"/run.*; do
    [ -d "$dir" ] || continue
    for m in "$dir/m1" "$dir/m2"; do unmount "$m"; done
    rm -rf "$dir"
  done
  run_logs | xargs -r rm -f
}

started_pid=
child=
vol=veriport-test-$$
work=

teardown() {
  local rc=$?
  trap - EXIT INT TERM HUP
  if [ -n "$child" ]; then
    kill "$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  [ -n "$work" ] && remove_volume "$vol"
  [ -n "$work" ] && rm -rf "$work"
  [ -n "$started_pid" ] && stop_glusterd "$started_pid"
  # A failed run's logs stay until the next run starts.
  if [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ]; then
    run_logs | xargs -r rm -f
  elif [ -n "$work" ]; then
    echo "Gluster's logs of this run: $(run_logs | tr '\n' ' ')" >&2
  fi
  exit "$rc"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

clear_leftovers
# A glusterd an earlier run started and could not stop is ours now.
started_pid=$(cat "$state/glusterd.pid" 2>/dev/null)
if ! glusterd_up; then
  : >"$state/glusterd.log"
  glusterd -N --log-file="$state/glusterd.log" </dev/null >/dev/null 2>&1 9>&- &
  started_pid=$!
  echo "$started_pid" >"$state/glusterd.pid"
  for _ in $(seq 100); do
    glusterd_up && break
    alive "$started_pid" || break
    sleep 0.1
  done
  glusterd_up || skip "glusterd did not start: $(tail -n 3 "$state/glusterd.log" 2>/dev/null | tr '\n' ' ')"
  clear_leftovers
fi

work=$(mktemp -d "$state/run.XXXXXX")
mkdir -p "$work/brick" "$work/m1" "$work/m2" "$work/local"
host=$(hostname)
# The brick lies on the root file system, which Gluster only takes with
# "force".
out=$(g volume create "$vol" "$host:$work/brick" force 2>&1) || {
  echo "volume create failed: $out" >&2
  exit 1
}
for ((i = 0; i < ${#volume_options[@]}; i += 2)); do
  out=$(g volume set "$vol" "${volume_options[i]}" "${volume_options[i + 1]}" 2>&1) || {
    echo "volume set ${volume_options[i]} failed: $out" >&2
    exit 1
  }
done
out=$(g volume start "$vol" 2>&1) || {
  echo "volume start failed: $out" >&2
  exit 1
}
for m in "$work/m1" "$work/m2"; do
  out=$(mount -t glusterfs -o "$mount_options" "$host:/$vol" "$m" 2>&1 9>&-) || {
    echo "mount of $host:/$vol on $m failed: $out" >&2
    exit 1
  }
done

echo "GlusterFS volume $vol ($config: mount -o $mount_options; volume ${volume_options[*]:-as created}), mounted on $work/m1 and $work/m2" >&2
export VERIPORT_GLUSTER_MOUNTS="$work/m1:$work/m2"
export VERIPORT_GLUSTER_LOCAL="$work/local"
export VERIPORT_GLUSTER_CONFIG=$config
# In the background, so that a signal to this script is acted on at once.
timeout -k 10 "${VERIPORT_GLUSTER_TIMEOUT:-400}" "$@" 9>&- &
child=$!
wait "$child"
rc=$?
child=
exit "$rc"
