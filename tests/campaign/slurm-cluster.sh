#!/usr/bin/env bash
# A single-node Slurm cluster on localhost for the campaign tests, without
# systemd or cgroups, all its state in one folder.
#   slurm-cluster.sh start STATE   starts munged, slurmctld and slurmd; prints
#                                  the SLURM_CONF to use, once the node is idle
#   slurm-cluster.sh stop STATE    stops them and removes nothing but the pids
# Ports: SLURM_TEST_PORT (default 6817) for slurmctld, the next for slurmd.
# Exits 1 with a message when a daemon does not start within 30 s.
set -euo pipefail
action="${1:-}"
state="${2:-}"
[[ -n "$action" && -n "$state" ]] || { echo "usage: $0 start|stop STATE" >&2; exit 2; }
mkdir -p "$state"
state="$(cd "$state" && pwd)"
port="${SLURM_TEST_PORT:-6817}"
conf="$state/slurm.conf"

fail() {
  echo "slurm-cluster: $*" >&2
  exit 1
}

# Waits up to 30 s for a command to succeed.
wait_for() {
  local what="$1"
  shift
  for _ in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "$what did not come up (logs in $state)"
}

write_config() {
  local host cpus
  host="$(hostname -s)"
  cpus="$(nproc)"
  cat >"$conf" <<CONF
ClusterName=pelmoratest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$state/munge/munge.socket.2
CredType=cred/munge
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/slurmd
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
SlurmctldPort=$port
SlurmdPort=$((port + 1))
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
MinJobAge=5
SchedulerParameters=batch_sched_delay=0
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
}

start_munge() {
  mkdir -p "$state/munge"
  chmod 755 "$state/munge"
  if [[ ! -f "$state/munge/munge.key" ]]; then
    dd if=/dev/urandom of="$state/munge/munge.key" bs=1024 count=1 status=none
  fi
  chmod 400 "$state/munge/munge.key"
  munged --force --socket="$state/munge/munge.socket.2" --key-file="$state/munge/munge.key" \
    --pid-file="$state/munge/munged.pid" --log-file="$state/munge/munged.log" \
    --seed-file="$state/munge/munged.seed"
  wait_for munged munge --socket="$state/munge/munge.socket.2" -n
}

node_idle() {
  sinfo -h -o '%T' | grep -q idle
}

start() {
  for tool in munged slurmctld slurmd sbatch sinfo; do
    command -v "$tool" >/dev/null || fail "$tool is missing (on Debian: apt-get install munge slurmctld slurmd slurm-client)"
  done
  mkdir -p "$state/ctld" "$state/slurmd"
  write_config
  export SLURM_CONF="$conf"
  start_munge
  slurmctld -f "$conf" || fail "slurmctld did not start (log: $state/slurmctld.log)"
  wait_for slurmctld scontrol ping
  slurmd -f "$conf" || fail "slurmd did not start (log: $state/slurmd.log)"
  wait_for "the node" node_idle
  echo "$conf"
}

stop_daemon() {
  local pid_file="$1"
  [[ -f "$pid_file" ]] || return 0
  local pid
  pid="$(cat "$pid_file")"
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$pid_file"
}

stop() {
  stop_daemon "$state/slurmd.pid"
  stop_daemon "$state/slurmctld.pid"
  stop_daemon "$state/munge/munged.pid"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE" >&2; exit 2 ;;
esac
