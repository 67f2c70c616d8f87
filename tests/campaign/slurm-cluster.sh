#!/usr/bin/env bash
# A Slurm test cluster on this machine, without systemd or cgroups, all its
# state in one folder.
#   slurm-cluster.sh start STATE [NODES]  starts munged, slurmctld and NODES
#                        slurmd (default 1); prints the SLURM_CONF to use once
#                        every node is idle
#   slurm-cluster.sh exec STATE COMMAND... runs COMMAND where the controller
#                        can be reached (sbatch, squeue, pelmora-campaign)
#   slurm-cluster.sh nodes STATE          the node names, one a line
#   slurm-cluster.sh kill-node STATE NODE  SIGKILL to every process of the
#                        node (its slurmd, job steps and tasks): a power loss
#   slurm-cluster.sh stop STATE           stops everything it started
# One node runs on localhost, its ports SLURM_TEST_PORT (default 6817) and
# the next (and the one after for slurmdbd). Two or more run each slurmd in a network namespace of its own,
# joined by a bridge in a further namespace that holds slurmctld: the
# cluster's traffic stays on that private bridge and never reaches another
# interface. munged and the state folder are shared by all.
# A watchdog stops the cluster when the process SLURM_TEST_OWNER (default:
# the caller) ends or after SLURM_TEST_LIFETIME seconds (default 1800).
# SLURM_TEST_CPUS: processors of each node of a cluster of two or more
# (default 2).
# SLURM_TEST_ACCOUNTING=yes adds job accounting (what sacct reads): slurmdbd
# beside slurmctld, its database a MariaDB server of the cluster's own that
# takes connections on a socket in the state folder only. Both end with the
# cluster, the database with them. (The action "watch" is the watchdog's.)
# Exits 1 with a message when a daemon does not start within 30 s, 3 when a
# cluster can't be made here (a program is missing, no network namespaces).
set -euo pipefail
action="${1:-}"
state="${2:-}"
usage() {
  echo "usage: $0 start STATE [NODES] | exec STATE COMMAND... | nodes STATE | kill-node STATE NODE | stop STATE" >&2
  exit 2
}
[[ -n "$action" && -n "$state" ]] || usage
mkdir -p "$state"
state="$(cd "$state" && pwd)"
conf="$state/slurm.conf"
export SLURM_CONF="$conf"

fail() {
  echo "slurm-cluster: $*" >&2
  exit 1
}

impossible() {
  echo "slurm-cluster: $*" >&2
  exit 3
}

# Waits up to 30 s for a command to succeed.
wait_for() {
  local what="$1" end=$((SECONDS + 30))
  shift
  while ((SECONDS < end)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "$what did not come up (logs in $state)"
}

# Namespace names of this cluster, told apart from other clusters' by the
# state folder.
prefix="pelmora-$(printf '%s' "$state" | cksum | cut -d' ' -f1)"
hub="$prefix-hub"
node_count() { cat "$state/nodes" 2>/dev/null || echo 1; }
node_names() {
  local n
  n="$(node_count)"
  if [[ "$n" == 1 ]]; then hostname -s; else seq -f 'n%g' 1 "$n"; fi
}
node_address() { echo "10.77.0.$((10 + ${1#n}))"; }
in_hub() { if [[ "$(node_count)" == 1 ]]; then "$@"; else nsenter --net="/run/netns/$hub" "$@"; fi; }

write_config() {
  local nodes="$1" host cpus
  host="$(hostname -s)"
  cpus="$(nproc)"
  local controller=127.0.0.1 port="${SLURM_TEST_PORT:-6817}"
  if ((nodes > 1)); then
    controller=10.77.0.1
    port=6817
    cpus="${SLURM_TEST_CPUS:-2}"
  fi
  cat >"$conf" <<CONF
ClusterName=pelmoratest
SlurmctldHost=$host($controller)
SlurmUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$state/munge/munge.socket.2,cred_expire=10
CredType=cred/munge
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/slurmd-%n
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd-%n.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd-%n.log
SlurmctldPort=$port
SlurmdPort=$((port + 1))
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
$(accounting_lines "$controller" "$port")
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
MinJobAge=5
SlurmdTimeout=5
MessageTimeout=5
SchedulerParameters=batch_sched_delay=0,sched_interval=1,bf_interval=1
CONF
  if ((nodes == 1)); then
    echo "NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN" >>"$conf"
    echo "PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP" >>"$conf"
  else
    for node in $(node_names); do
      echo "NodeName=$node NodeAddr=$(node_address "$node") CPUs=$cpus State=UNKNOWN" >>"$conf"
    done
    echo "PartitionName=test Nodes=n[1-$nodes] Default=YES MaxTime=INFINITE State=UP" >>"$conf"
  fi
}

# slurm.conf's accounting: slurmdbd on the controller's address, the port
# after slurmd's, when the cluster keeps accounts.
accounting_lines() {
  if [[ -f "$state/accounting" ]]; then
    echo "AccountingStorageType=accounting_storage/slurmdbd"
    echo "AccountingStorageHost=$1"
    echo "AccountingStoragePort=$(($2 + 2))"
    echo "AccountingStoragePass=$state/munge/munge.socket.2"
  else
    echo "AccountingStorageType=accounting_storage/none"
  fi
}

# slurmdbd.conf: slurmdbd finds it beside slurm.conf; it must be private.
write_dbd_config() {
  local controller port
  controller="$(sed -n 's/^AccountingStorageHost=//p' "$conf")"
  port="$(sed -n 's/^AccountingStoragePort=//p' "$conf")"
  cat >"$state/slurmdbd.conf" <<CONF
DbdHost=$(hostname -s)
DbdAddr=$controller
DbdPort=$port
SlurmUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$state/munge/munge.socket.2
PidFile=$state/slurmdbd.pid
LogFile=$state/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=localhost
StorageUser=$(id -un)
StorageLoc=slurm_acct_db
CONF
  chmod 600 "$state/slurmdbd.conf"
}

# A MariaDB server for slurmdbd alone: no network, no grant tables (only
# the socket's folder lets anyone in), and no syncing to disk, since the
# database ends with the cluster. It does not make itself a daemon: setsid
# keeps it out of the starter's process group.
start_database() {
  rm -rf "$state/db"
  mkdir -p "$state/db/data"
  chmod 700 "$state/db"
  setsid mariadbd --no-defaults --user="$(id -un)" --datadir="$state/db/data" --socket="$state/db/mysqld.sock" \
    --skip-networking --skip-grant-tables --pid-file="$state/db/mariadbd.pid" --log-error="$state/db/mariadbd.log" \
    --skip-log-bin --innodb-buffer-pool-size=16M --innodb-log-file-size=4M \
    --innodb-data-file-path=ibdata1:4M:autoextend --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    --innodb-flush-method=nosync </dev/null >/dev/null 2>&1 &
  # Its socket appears once it takes connections.
  wait_for mariadbd test -S "$state/db/mysqld.sock"
}

# slurmdbd, connected to the database through its socket; slurmctld
# registers the cluster with it when it starts.
start_accounting() {
  start_database
  write_dbd_config
  MYSQL_UNIX_PORT="$state/db/mysqld.sock" in_hub slurmdbd || fail "slurmdbd did not start (log: $state/slurmdbd.log)"
  wait_for slurmdbd in_hub sacctmgr -n list cluster
}

# The hub namespace with the bridge 10.77.0.1/24 and a namespace per node
# with one end of a veth pair on it.
make_namespaces() {
  ip netns add "$hub" 2>/dev/null || impossible "can't make a network namespace (needs root, CAP_NET_ADMIN and CAP_SYS_ADMIN)"
  ip -n "$hub" link set lo up
  ip -n "$hub" link add br0 type bridge
  ip -n "$hub" addr add 10.77.0.1/24 dev br0
  ip -n "$hub" link set br0 up
  for node in $(node_names); do
    ip netns add "$prefix-$node"
    ip -n "$prefix-$node" link set lo up
    ip -n "$hub" link add "v$node" type veth peer name eth0 netns "$prefix-$node"
    ip -n "$hub" link set "v$node" master br0 up
    ip -n "$prefix-$node" addr add "$(node_address "$node")/24" dev eth0
    ip -n "$prefix-$node" link set eth0 up
  done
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

nodes_idle() {
  [[ "$(in_hub sinfo -h -N -o '%T' | grep -c idle)" == "$(node_count)" ]]
}

start_node() {
  local node="$1"
  mkdir -p "$state/slurmd-$node"
  if [[ "$(node_count)" == 1 ]]; then
    slurmd -f "$conf" || fail "slurmd did not start (log: $state/slurmd-$node.log)"
  else
    nsenter --net="/run/netns/$prefix-$node" slurmd -f "$conf" -N "$node" ||
      fail "slurmd of $node did not start (log: $state/slurmd-$node.log)"
  fi
}

# Stops the cluster when its owner ends or its lifetime is over, so that a
# test killed half way leaves nothing behind. In a session of its own, as
# the daemons are: whoever ends the starter's process group does not end it.
start_watchdog() {
  local owner="${SLURM_TEST_OWNER:-$PPID}" lifetime="${SLURM_TEST_LIFETIME:-1800}"
  setsid bash "$0" watch "$state" "$owner" "$lifetime" </dev/null >/dev/null 2>&1 &
  echo $! >"$state/watchdog.pid"
}

watch() {
  local owner="$1" lifetime="$2"
  trap '' HUP INT
  local end=$((SECONDS + lifetime))
  while kill -0 "$owner" 2>/dev/null && ((SECONDS < end)) && [[ -f "$state/nodes" ]]; do sleep 1; done
  [[ ! -f "$state/nodes" ]] || stop >/dev/null 2>&1
}

start() {
  local nodes="${1:-1}"
  [[ "$nodes" =~ ^[1-9][0-9]?$ ]] || fail "NODES must be 1 to 99"
  for tool in munged slurmctld slurmd sbatch sinfo; do
    command -v "$tool" >/dev/null || impossible "$tool is missing (on Debian: apt-get install munge slurmctld slurmd slurm-client)"
  done
  if [[ "${SLURM_TEST_ACCOUNTING:-}" == yes ]]; then
    for tool in slurmdbd mariadbd sacct sacctmgr setsid; do
      command -v "$tool" >/dev/null || impossible "$tool is missing (on Debian: apt-get install slurmdbd mariadb-server-core slurm-client util-linux)"
    done
  fi
  if ((nodes > 1)); then
    for tool in ip nsenter; do
      command -v "$tool" >/dev/null || impossible "$tool is missing (on Debian: apt-get install iproute2 util-linux)"
    done
  fi
  [[ ! -f "$state/nodes" ]] || fail "a cluster is running in $state already"
  rm -rf "$state/ctld"
  mkdir -p "$state/ctld"
  echo "$nodes" >"$state/nodes"
  rm -f "$state/accounting"
  [[ "${SLURM_TEST_ACCOUNTING:-}" != yes ]] || touch "$state/accounting"
  start_watchdog
  trap 'stop >/dev/null 2>&1' EXIT
  ((nodes == 1)) || make_namespaces
  write_config "$nodes"
  start_munge
  [[ ! -f "$state/accounting" ]] || start_accounting
  in_hub slurmctld -f "$conf" || fail "slurmctld did not start (log: $state/slurmctld.log)"
  wait_for slurmctld in_hub scontrol ping
  for node in $(node_names); do start_node "$node"; done
  wait_for "the nodes" nodes_idle
  trap - EXIT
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

# Every process in the network namespace, then the namespace itself.
remove_namespace() {
  local ns="$1"
  ip netns list | grep -qw "^$ns" || return 0
  local pids
  pids="$(ip netns pids "$ns" 2>/dev/null || true)"
  [[ -z "$pids" ]] || kill -9 $pids 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}

kill_node() {
  local node="${1:-}"
  node_names | grep -qx "$node" || fail "no node $node"
  if [[ "$(node_count)" == 1 ]]; then
    stop_daemon "$state/slurmd-$node.pid"
    return
  fi
  local pids
  pids="$(ip netns pids "$prefix-$node")"
  [[ -z "$pids" ]] || kill -9 $pids
  rm -f "$state/slurmd-$node.pid"
}

# Cancels the cluster's jobs while its daemons still run, so that no job
# step outlives the cluster.
cancel_jobs() {
  [[ -f "$state/slurmctld.pid" ]] && kill -0 "$(cat "$state/slurmctld.pid")" 2>/dev/null || return 0
  in_hub scancel --user="$(id -un)" >/dev/null 2>&1 || return 0
  for _ in $(seq 50); do
    [[ -z "$(in_hub squeue -h -o %i 2>/dev/null)" ]] && return 0
    sleep 0.1
  done
}

stop() {
  cancel_jobs
  if [[ "$(node_count)" == 1 ]]; then
    for node in $(node_names); do stop_daemon "$state/slurmd-$node.pid"; done
    stop_daemon "$state/slurmctld.pid"
  else
    for node in $(node_names); do remove_namespace "$prefix-$node"; done
    remove_namespace "$hub"
    rm -f "$state"/slurmd-*.pid "$state/slurmctld.pid" "$state/slurmdbd.pid"
  fi
  stop_daemon "$state/slurmdbd.pid"
  stop_daemon "$state/db/mariadbd.pid"
  rm -rf "$state/db"
  stop_daemon "$state/munge/munged.pid"
  rm -f "$state/nodes" "$state/accounting"
  if [[ -f "$state/watchdog.pid" ]]; then
    local watchdog
    watchdog="$(cat "$state/watchdog.pid")"
    rm -f "$state/watchdog.pid"
    [[ "$watchdog" == "${BASHPID:-$$}" ]] || kill "$watchdog" 2>/dev/null || true
  fi
}

case "$action" in
  start) start "${3:-1}" ;;
  exec)
    shift 2
    (($# > 0)) || usage
    if [[ "$(node_count)" == 1 ]]; then exec "$@"; else exec nsenter --net="/run/netns/$hub" "$@"; fi
    ;;
  nodes) node_names ;;
  kill-node) kill_node "${3:-}" ;;
  stop) stop ;;
  watch) watch "${3:-}" "${4:-}" ;;
  *) usage ;;
esac
