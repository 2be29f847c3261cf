#!/usr/bin/env bash
# Runs the several-machines recipe of docs/batches.md for real: GNU parallel sends each map over ssh to a
# server, converts it there and brings the PNG back. The "machines" are two logins to an OpenSSH
# server started on 127.0.0.1 for the purpose, with its keys and configuration in a temporary
# folder; the server is stopped at the end, whatever happens.
#   tests/several-machines.sh BUILD_DIR       (the folder that holds quillmere and terraingen)
# Without sshd, ssh or GNU parallel it says so loudly and exits 0.
set -euo pipefail
build="$1"
missing=()
for tool in /usr/sbin/sshd ssh ssh-keygen parallel; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "######## SKIPPED: the several-machines recipe was NOT checked: missing ${missing[*]} ########"
  exit 0
fi

work="$(mktemp -d /tmp/quillmere-ssh-XXXXXX)"
server_pid=
stop() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM
fail() { echo "FAIL: $*"; [ -f "$work/sshd.log" ] && cat "$work/sshd.log"; exit 1; }

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
mkdir -p /run/sshd  # the server's privilege separation folder
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  cat > "$work/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
CONFIG
  /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
  server_pid=$!
  for _ in $(seq 50); do
    grep -q 'Server listening' "$work/sshd.log" && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q 'Server listening' "$work/sshd.log" && break
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
[ -n "$server_pid" ] || fail "the ssh server did not start"
echo "ok   ssh server on 127.0.0.1:$port (pid $server_pid)"

# The tiles, and what converting them here gives.
export PATH="$build:$PATH"
mkdir -p "$work/job/tiles" "$work/expected"
cd "$work/job"
for name in a b c d e; do "$build/terraingen" 129 "tiles/$name.raw" >/dev/null; done
: > tiles/empty.raw
for name in a b c d e; do
  cp "tiles/$name.raw" "$work/expected/"
  (cd "$work/expected" && quillmere "$name.raw" >/dev/null)
done

# The recipe of docs/batches.md, with the test's own ssh options: this server's port and key. Two
# logins to the same server stand for two machines. --env PATH finds quillmere on the "remote"
# side where the build put it; a real machine has it installed from the package.
export PARALLEL_SSH="ssh -p $port -i $work/client_key -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
set +e
parallel --will-cite --env PATH --sshlogin 2/127.0.0.1,2/localhost \
  --workdir ... --trc {.}.png \
  --tag --joblog convert.jobs quillmere {} ::: tiles/*.raw > convert.log 2>&1
status=$?
set -e
echo "parallel exit status: $status (1 failed job)"
cat convert.jobs
[ "$status" -eq 1 ] || fail "parallel's status $status; log: $(cat convert.log)"
for name in a b c d e; do
  cmp -s "tiles/$name.png" "$work/expected/$name.png" || fail "tiles/$name.png did not come back intact"
done
grep -qx $'tiles/empty.raw\tInvalid IHDR data' convert.log || fail "the failure is not attributed: $(cat convert.log)"
hosts=$(awk -F'\t' 'NR > 1 { print $2 }' convert.jobs | sort -u | tr '\n' ' ')
echo "ok   5 PNGs came back intact, the bad map's failure is tagged; jobs ran on: $hosts"

# The tiles of one map across the two "machines": one job a tile of a 4 x 4 set, each tile the
# file a whole split writes, and the set stitched back the whole map's conversion.
mkdir -p "$work/tiles" && cd "$work/tiles"
"$build/terraingen" 129 ground.raw >/dev/null
quillmere -o ground.png ground.raw >/dev/null
quillmere-raw --float --range -200:1800 -o map.r32 ground.png >/dev/null
set +e
parallel --will-cite --env PATH --sshlogin 2/127.0.0.1,2/localhost --workdir ... \
  --transferfile map.r32 --return world_x{1}_y{2}.png --cleanup --tag --joblog tiles.jobs \
  quillmere --float --range -200:1800 --tiles 4x4 --tile {1},{2} -o world.png map.r32 \
  ::: 0 1 2 3 ::: 0 1 2 3 > tiles.log 2>&1
status=$?
set -e
[ "$status" -eq 0 ] || fail "parallel's status $status for the tiles; log: $(cat tiles.log)"
mkdir whole
quillmere --float --range -200:1800 --tiles 4x4 -o whole/world.png map.r32 >/dev/null
for tile in whole/world_x*_y*.png; do
  cmp -s "$tile" "$(basename "$tile")" || fail "$(basename "$tile") did not come back as the whole split's"
done
quillmere-raw --tiles -o stitched.r32 world_x0_y0.png >/dev/null || fail "the tiles did not stitch"
quillmere --float --range -200:1800 -o whole.png map.r32 >/dev/null
quillmere-raw -o whole.r32 whole.png >/dev/null
cmp -s stitched.r32 whole.r32 || fail "the stitched tiles differ from the whole map's conversion"
hosts=$(awk -F'\t' 'NR > 1 { print $2 }' tiles.jobs | sort -u | tr '\n' ' ')
echo "ok   16 tiles came back as the whole split's and stitch to the whole map; jobs ran on: $hosts"
