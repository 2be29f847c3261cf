#!/usr/bin/env bash
# Runs the documented Slurm job arrays (docs/convert.sbatch, docs/tiles.sbatch) for real on a single-node Slurm
# started for the purpose: munged, slurmctld and slurmd on 127.0.0.1, with keys, configuration,
# state and logs in a temporary folder. Submits the array with sbatch --wait over three good maps
# and a bad one, checks that every good map was converted and that failed.txt names the bad one,
# and stops the daemons at the end, whatever happens.
#   tests/slurm.sh SOURCE_DIR BUILD_DIR       (BUILD_DIR holds quillmere and terraingen)
# Without Slurm or munge it says so loudly and exits 0.
set -euo pipefail
source_dir="$1"
build="$2"
missing=()
for tool in munged slurmctld slurmd sbatch scontrol; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "######## SKIPPED: the Slurm job array was NOT checked: missing ${missing[*]} ########"
  exit 0
fi
export PATH="/usr/sbin:$PATH"

work="$(mktemp -d /tmp/quillmere-slurm-XXXXXX)"
export SLURM_CONF="$work/slurm.conf"
stop() {
  timeout 30 scontrol shutdown >/dev/null 2>&1 || true
  timeout 30 munged -s --socket="$work/munge/munge.socket" >/dev/null 2>&1 || true
  for pidfile in "$work/slurmctld.pid" "$work/slurmd.pid"; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  sleep 1
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log "$work/munge/munged.log"; do [ -f "$log" ] && { echo "--- $log"; tail -20 "$log"; }; done
  exit 1
}

mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/job/tiles"
chmod 0700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 0400 "$work/munge/munge.key"
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed" || fail "munged did not start"

port=$((20000 + RANDOM % 40000))
cat > "$SLURM_CONF" <<CONFIG
ClusterName=quillmere
SlurmctldHost=localhost(127.0.0.1)
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$port
SlurmdPort=$((port + 1))
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 RealMemory=1000 State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONFIG
# No cgroups: a test machine or a chroot may have none to give, and the job needs no limits.
# Slurm before 23 does not set them up for this configuration and does not know the setting.
major=$(slurmd -V | grep -o '[0-9][0-9]*\.[0-9]' | head -1 | cut -d. -f1)
[ "${major:-0}" -ge 23 ] && echo "CgroupPlugin=disabled" > "$work/cgroup.conf"
# Slurm 22 sets up its cgroup plugin whatever the configuration, and a chroot without /sys (the
# fresh-system check) has none: the array cannot run there, only on a booted system.
if [ "${major:-0}" -lt 23 ] && [ ! -d /sys/fs/cgroup ]; then
  echo "######## SKIPPED: the Slurm job array was NOT checked: Slurm $major needs /sys/fs/cgroup ########"
  exit 0
fi
timeout 60 slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start"
timeout 60 slurmd -f "$SLURM_CONF" -N localhost || fail "slurmd did not start"
for _ in $(seq 60); do
  timeout 10 sinfo -h -o %t 2>/dev/null | grep -q idle && break
  sleep 1
done
timeout 10 sinfo -h -o %t | grep -q idle || fail "the node never became idle"

cd "$work/job"
for name in a b c; do "$build/terraingen" 65 "tiles/$name.raw"; done
: > tiles/empty.raw
# The documented submission: one task per map, at most 64 at once.
status=0
PATH="$build:$PATH" timeout 300 sbatch --wait --array=0-$(($(ls tiles/*.raw | wc -l) - 1))%64 \
  "$source_dir/docs/convert.sbatch" >/dev/null || status=$?
[ "$status" -ne 0 ] || fail "sbatch --wait reported success although a task failed"
for name in a b c; do
  [ -s "tiles/$name.png" ] || fail "tiles/$name.raw was not converted"
  grep -q "Heightmap size: 65 x 65" "logs/$name.log" || fail "logs/$name.log lacks the size line"
done
[ "$(cat failed.txt)" = "tiles/empty.raw" ] || fail "failed.txt does not name exactly the bad map: $(cat failed.txt 2>/dev/null)"
grep -q "Invalid IHDR data" logs/empty.log || fail "logs/empty.log does not say why"
echo "ok   the job array converted every good map and named the bad one in failed.txt"

# The tile array: one task a tile of a 4 x 4 set of a float map with voids, every tile the file
# the whole split writes, and the set stitched back the whole map's conversion.
"$build/terraingen" 129 ground.raw >/dev/null
quillmere=$build/quillmere
"$quillmere" -o ground.png ground.raw >/dev/null
"$build/quillmere-raw" --float --range -200:1800 -o map.r32 ground.png >/dev/null
printf '\x00\x00\xc0\x7f%.0s' $(seq 300) | dd of=map.r32 bs=1 seek=$((4 * (60 * 129 + 20))) conv=notrunc status=none
mkdir -p set whole
PATH="$build:$PATH" timeout 300 sbatch --wait --array=0-15 "$source_dir/docs/tiles.sbatch" \
  4x4 set/world.png map.r32 --float --range -200:1800 >/dev/null || fail "the tile array failed: $(ls set; cat logs/tile_*.log 2>/dev/null)"
"$quillmere" --float --range -200:1800 --tiles 4x4 -o whole/world.png map.r32 >/dev/null
for tile in whole/world_x*_y*.png; do
  cmp -s "$tile" "set/$(basename "$tile")" || fail "set/$(basename "$tile") differs from the whole split's"
done
[ "$(ls set | wc -l)" -eq 16 ] || fail "the array wrote $(ls set | wc -l) tiles, not 16"
grep -q "Voids filled: 300" logs/tile_2_1.log || fail "logs/tile_2_1.log lacks the fill: $(cat logs/tile_2_1.log)"
"$build/quillmere-raw" --tiles -o stitched.r32 set/world_x0_y0.png >/dev/null || fail "the set did not stitch"
"$quillmere" --float --range -200:1800 -o whole.png map.r32 >/dev/null
"$build/quillmere-raw" -o whole.r32 whole.png >/dev/null
cmp -s stitched.r32 whole.r32 || fail "the stitched set differs from the whole map's conversion"
echo "ok   the tile array wrote the 16 tiles of the whole split, and they stitch back to the whole map"
