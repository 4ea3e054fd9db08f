#!/usr/bin/env bash
# The many-tiles script end to end: a few generated tiles over one DEM (two with points in the
# band, one without, one cut short, one named in upper case, one hidden) run with two jobs; its
# report, exit status and outputs. Then tiles whose names the report must escape, a program
# that ends with a status of its own, a run interrupted by a signal, how the script finds Slabsift when not told, and the same tiles over
# the binary grid on two "machines": an sshd of the test's own on the loopback address, named
# twice in an --sshloginfile; then with a machine that cannot be reached (a closed port). Skips
# (77) when GNU parallel is missing, or, after the local checks have passed, when sshd cannot
# be started.
#   tiles_test.sh <Slabsift> <lasgen> <slabsift-tiles> <work folder>
set -euo pipefail
slabsift=$1 lasgen=$2 tiles_script=$3 work=$4
export LC_ALL=C  # the folder's order, as the script lists it, is byte order

if ! command -v parallel >/dev/null; then
  echo "SKIP: GNU parallel is not installed (scripts/install-deps installs it)"
  exit 77
fi
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work" && mkdir -p "$work/tiles" && cd "$work"
"$lasgen" -n 0 -r 50 -c 60 -o . -p empty.las >/dev/null
"$lasgen" -L -n 3000 -r 50 -c 60 -s 1 -o tiles -p "north 1.las" >/dev/null
"$lasgen" -L -n 3000 -r 50 -c 60 -s 2 -o tiles -p south.las >/dev/null
"$lasgen" -L -n 1000 -r 50 -c 60 -s 3 -k 0 -o tiles -p bare.las >/dev/null
"$lasgen" -L -n 2000 -r 50 -c 60 -s 4 -o tiles -p west.las >/dev/null
mv tiles/west.las tiles/WEST.LAS
cp tiles/bare.las tiles/.hidden.las
head -c 5000 tiles/south.las > tiles/cut.las
echo "not a tile" > tiles/notes.txt

tab=$'\t'
rows() {
  echo "tile${tab}status${tab}outcome${tab}points${tab}selected${tab}not_selected${tab}on_nodata${tab}outside${tab}message"
  echo "tiles/.hidden.las${tab}1${tab}no points${tab}1000${tab}0${tab}961${tab}39${tab}0${tab}"
  echo "tiles/WEST.LAS${tab}0${tab}written${tab}2000${tab}562${tab}1349${tab}89${tab}0${tab}"
  echo "tiles/bare.las${tab}1${tab}no points${tab}1000${tab}0${tab}961${tab}39${tab}0${tab}"
  echo "tiles/cut.las${tab}255${tab}failed${tab}${tab}${tab}${tab}${tab}${tab}File tiles/cut.las holds 140 whole point records, fewer than the 3000 its header states"
  echo "tiles/north 1.las${tab}0${tab}written${tab}3000${tab}887${tab}1958${tab}155${tab}0${tab}"
  echo "tiles/south.las${tab}0${tab}written${tab}3000${tab}822${tab}2043${tab}135${tab}0${tab}"
}
expected=$(rows)
check_report() {  # <report> <what>
  [ "$(cat "$1")" = "$expected" ] || { diff <(echo "$expected") "$1" || true; fail "report of $2 differs"; }
}
check_outputs() {  # <output folder>
  for t in "north 1.las" south.las WEST.LAS; do
    "$slabsift" dem.asc "tiles/$t" by_hand.las 0.5 2 >/dev/null
    cmp "$1/$t" by_hand.las || fail "$1/$t is not what Slabsift writes by hand"
  done
  for t in bare.las .hidden.las cut.las; do [ ! -e "$1/$t" ] || fail "$1/$t left behind"; done
}

status=0
"$tiles_script" -j2 --slabsift "$slabsift" dem.asc tiles out 0.5 2 2>stderr.txt || status=$?
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (a tile failed)"
check_report out/report.tsv "two local jobs"
grep -qx "6 tiles: 3 written, 2 with no points, 1 failed" stderr.txt || { cat stderr.txt; fail "summary line"; }
check_outputs out

# --- names the report cannot show as they stand ------------------------------------------------
# A tab, a line end, a backslash and a control byte in tile names: each name is one tile, its
# output has that name, and its row shows it escaped (\t, \n, \\, \x07), its message too.
row() { local IFS=$tab; echo "$*"; }
mkdir odd
cp tiles/WEST.LAS 'odd/back\slash.las'
cp tiles/bare.las odd/$'bell\a.las'
cp tiles/cut.las odd/$'cut\nshort.las'
cp tiles/south.las odd/$'tab\there.las'
odd_rows=$(
  row tile status outcome points selected not_selected on_nodata outside message
  row 'odd/back\\slash.las' 0 written 2000 562 1349 89 0 ''
  row 'odd/bell\x07.las' 1 'no points' 1000 0 961 39 0 ''
  row 'odd/cut\nshort.las' 255 failed '' '' '' '' '' \
      'File odd/cut\nshort.las holds 140 whole point records, fewer than the 3000 its header states'
  row 'odd/tab\there.las' 0 written 3000 822 2043 135 0 ''
)
status=0
"$tiles_script" -j2 --slabsift "$slabsift" dem.asc odd out_odd 0.5 2 2>stderr.txt || status=$?
[ "$status" -eq 1 ] || { cat stderr.txt; fail "odd names: exit status $status, expected 1"; }
[ "$(cat out_odd/report.tsv)" = "$odd_rows" ] ||
  { diff <(echo "$odd_rows") out_odd/report.tsv || true; fail "report of odd names differs"; }
for t in 'back\slash.las' $'tab\there.las'; do
  "$slabsift" dem.asc "odd/$t" by_hand.las 0.5 2 >/dev/null
  cmp "out_odd/$t" by_hand.las || fail "odd names: out_odd/$t is not what Slabsift writes by hand"
done

# LAZ tiles (any case) beside a LAS one, in the folder's order: each LAZ tile gives a LAZ output,
# compressed (its format byte 131), what Slabsift writes by hand.
mkdir laz
"$lasgen" -L -n 3000 -r 50 -c 60 -s 1 -o laz -p east.laz >/dev/null
"$lasgen" -L -n 2000 -r 50 -c 60 -s 4 -o laz -p NORTH.LAZ >/dev/null
cp tiles/south.las laz/south.las
laz_rows=$(
  row tile status outcome points selected not_selected on_nodata outside message
  row laz/NORTH.LAZ 0 written 2000 562 1349 89 0 ''
  row laz/east.laz 0 written 3000 887 1958 155 0 ''
  row laz/south.las 0 written 3000 822 2043 135 0 ''
)
"$tiles_script" -j2 --slabsift "$slabsift" dem.asc laz out_laz 0.5 2 2>/dev/null ||
  fail "LAZ tiles: exit status $?"
[ "$(cat out_laz/report.tsv)" = "$laz_rows" ] ||
  { diff <(echo "$laz_rows") out_laz/report.tsv || true; fail "report of LAZ tiles differs"; }
for t in NORTH.LAZ east.laz; do
  [ "$(od -An -tu1 -j104 -N1 "out_laz/$t" | tr -d ' ')" = 131 ] || fail "out_laz/$t is not compressed"
  "$slabsift" dem.asc "laz/$t" by_hand.laz 0.5 2 >/dev/null
  cmp "out_laz/$t" by_hand.laz || fail "LAZ tiles: out_laz/$t is not what Slabsift writes by hand"
done

# A COPC tile (any case) gives plain LAZ named .laz, which Slabsift says it is; a folder where two
# tiles would give one output is refused before any job.
mkdir copc copc_clash
cp laz/east.laz copc/east.copc.laz
cp laz/NORTH.LAZ copc/NORTH.COPC.LAZ
"$tiles_script" -j2 --slabsift "$slabsift" dem.asc copc out_copc 0.5 2 2>/dev/null || fail "COPC tiles: exit status $?"
[ "$(ls out_copc)" = "$(printf 'NORTH.LAZ\neast.laz\nreport.tsv')" ] || fail "COPC tiles gave $(ls out_copc | tr '\n' ' ')"
for t in NORTH.LAZ east.laz; do cmp "out_copc/$t" "out_laz/$t" || fail "COPC tiles: out_copc/$t differs"; done
"$slabsift" dem.asc copc/east.copc.laz by_hand.copc.laz 0.5 2 > console.txt
grep -qx "Note: by_hand.copc.laz is written as plain LAZ, not COPC, which COPC readers refuse" console.txt ||
  fail "no plain LAZ note"
cp laz/east.laz copc_clash/east.copc.laz
cp laz/east.laz copc_clash/east.laz
status=0
"$tiles_script" --slabsift "$slabsift" dem.asc copc_clash out_clash 0.5 2 2>stderr.txt || status=$?
[ "$status" -eq 2 ] && grep -qx "slabsift-tiles: copc_clash/east.copc.laz and copc_clash/east.laz would both give out_clash/east.laz" \
  stderr.txt || { cat stderr.txt; fail "two tiles for one output: status $status"; }
[ ! -e out_clash/east.laz ] || fail "two tiles for one output: a job ran"

# Slabsift's options reach every tile's run, before its arguments; a raster named like an option
# follows a --. A program that only keeps its arguments shows what each run was given.
cat > args-slabsift <<END
#!/bin/sh
{ printf '%s|' "\$@"; echo; } > "\$(mktemp $(printf '%q' "$work")/args.XXXXXX)"
END
chmod +x args-slabsift
for given in "--bilinear --height-above-ground dem.asc" "--height-above-ground -- --dem.asc"; do
  rm -f args.*
  # shellcheck disable=SC2086  # the options, split on purpose
  "$tiles_script" -j2 --slabsift ./args-slabsift $given laz out_args 0.5 2 2>/dev/null || fail "$given: exit status $?"
  [ "$(cat args.* | tr '|' ' ' | sed 's/ $//' | sort)" = "$(for t in NORTH.LAZ east.laz south.las; do
      echo "$given laz/$t out_args/$t 0.5 2"; done)" ] || { cat args.*; echo; fail "$given: the runs' arguments"; }
done
rm -f args.*
"$tiles_script" -j2 --slabsift "$slabsift" --height-above-ground --bilinear dem.asc laz out_options 0.5 2 2>/dev/null ||
  fail "tiles with options: exit status $?"
for t in NORTH.LAZ east.laz south.las; do
  "$slabsift" --height-above-ground --bilinear dem.asc "laz/$t" "by_hand.${t##*.}" 0.5 2 >/dev/null
  cmp "out_options/$t" "by_hand.${t##*.}" || fail "tiles with options: out_options/$t is not what Slabsift writes by hand"
done
cmp -s out_options/east.laz out_laz/east.laz && fail "tiles with options: the options changed nothing"

# A job that ends with a status of its own (not Slabsift's 255) is reported with its stderr's
# last line, not with what it printed on stdout.
cat > broken-slabsift <<'END'
#!/bin/sh
echo "Input LAS File  $2"
echo "Slabsift: cannot open shared object file libQuorvex.so" >&2
exit 127
END
chmod +x broken-slabsift
broken_rows=$(
  row tile status outcome points selected not_selected on_nodata outside message
  for t in .hidden.las WEST.LAS bare.las cut.las "north 1.las" south.las; do
    row "tiles/$t" 127 failed '' '' '' '' '' "Slabsift: cannot open shared object file libQuorvex.so"
  done
)
status=0
"$tiles_script" -j2 --slabsift ./broken-slabsift dem.asc tiles out_broken 0.5 2 2>/dev/null || status=$?
[ "$status" -eq 1 ] || fail "a broken Slabsift: exit status $status, expected 1"
[ "$(cat out_broken/report.tsv)" = "$broken_rows" ] ||
  { diff <(echo "$broken_rows") out_broken/report.tsv || true; fail "report of a broken Slabsift differs"; }

# Each job's threads: the CPUs the job may use (nproc) shared among the jobs at a time, at least
# one; SLABSIFT_THREADS given to the script is every job's.
cat > threads-slabsift <<'END'
#!/bin/sh
echo "threads $SLABSIFT_THREADS" >&2
exit 3
END
chmod +x threads-slabsift
cpus=$(nproc)
for case in "2 $(( cpus / 2 > 0 ? cpus / 2 : 1 ))" "50% 2" "100% 1" "0 1" "+1 1" "$(( cpus + 1 )) 1"; do
  set -- $case
  "$tiles_script" -j"$1" --slabsift ./threads-slabsift dem.asc tiles out_threads 0.5 2 2>/dev/null || true
  [ "$(cut -f9 out_threads/report.tsv | sort -u | grep -v message)" = "threads $2" ] ||
    fail "-j$1: jobs were given $(cut -f9 out_threads/report.tsv | sort -u | tr '\n' ' '), expected threads $2"
done
SLABSIFT_THREADS=3 "$tiles_script" -j2 --slabsift ./threads-slabsift dem.asc tiles out_threads 0.5 2 2>/dev/null || true
[ "$(cut -f9 out_threads/report.tsv | sort -u | grep -v message)" = "threads 3" ] ||
  fail "SLABSIFT_THREADS=3 given to the script is not every job's"

# --- an interrupted run --------------------------------------------------------------------
# Ctrl-C (INT) or a kill (TERM) while the jobs run: the report of the run before stays whole, no
# temporary report is left beside it, and the status says which signal ended the run.
cat > slow-slabsift <<END
#!/bin/sh
touch "$work/started"
sleep 30
exec $(printf '%q' "$slabsift") "\$@"
END
chmod +x slow-slabsift
cp out/report.tsv report.before
for signal in INT:130 TERM:143; do
  rm -f started
  status=0
  timeout --preserve-status -s "${signal%:*}" 3 \
    "$tiles_script" -j2 --slabsift ./slow-slabsift dem.asc tiles out 0.5 2 2>/dev/null || status=$?
  [ -e started ] || fail "SIG${signal%:*}: no job had started within 3 s"
  [ "$status" -eq "${signal#*:}" ] || fail "SIG${signal%:*}: exit status $status, expected ${signal#*:}"
  cmp out/report.tsv report.before || fail "SIG${signal%:*}: the previous report was changed"
  leftover=(out/.report.tsv.*)
  [ ! -e "${leftover[0]}" ] || fail "SIG${signal%:*}: left ${leftover[*]}"
done

# Outputs written into the tile folder would replace the tiles: refused.
if "$tiles_script" --slabsift "$slabsift" dem.asc tiles tiles 0.5 2 2>/dev/null; then
  fail "output folder equal to the tile folder accepted"
fi

# --- Slabsift not named: found beside the script or in the checkout's build folder ------------
# Copies of the script in layouts of their own, with a PATH that has no Slabsift.
path=/usr/bin:/bin
if PATH=$path command -v Slabsift >/dev/null; then
  fail "a Slabsift in $path would hide what this checks"
fi
mkdir -p checkout/examples checkout/build/programs beside alone
cp "$tiles_script" checkout/examples/slabsift-tiles
ln -s "$slabsift" checkout/build/programs/Slabsift
cp "$tiles_script" beside/slabsift-tiles
ln -s "$slabsift" beside/Slabsift
cp "$tiles_script" alone/slabsift-tiles
for layout in checkout/examples beside; do
  status=0
  PATH=$path "$layout/slabsift-tiles" -j2 dem.asc tiles "out_${layout%%/*}" 0.5 2 2>/dev/null || status=$?
  [ "$status" -eq 1 ] || fail "$layout: exit status $status, expected 1"
  check_report "out_${layout%%/*}/report.tsv" "$layout"
done
status=0
PATH=$path alone/slabsift-tiles dem.asc tiles out_alone 0.5 2 2>stderr.txt || status=$?
[ "$status" -eq 2 ] || fail "without Slabsift: exit status $status, expected 2"
grep -q "^slabsift-tiles: Slabsift is not on the PATH, beside this script .*; name it with --slabsift PATH$" \
  stderr.txt || { cat stderr.txt; fail "without Slabsift: message"; }
[ ! -e out_alone ] || fail "without Slabsift: the output folder was made"
status=0
"$tiles_script" --slabsift ./no-such-program dem.asc tiles out_none 0.5 2 2>stderr.txt || status=$?
[ "$status" -eq 2 ] && grep -qx "slabsift-tiles: --slabsift ./no-such-program is not a program that can be run" \
  stderr.txt || { cat stderr.txt; fail "--slabsift naming no program: status $status"; }

# --- one grid, two machines --------------------------------------------------------------------
# The binary grid (the same terrain as dem.asc) over ssh to an sshd of this test: loopback
# address, a high port, a throwaway host key and two throwaway user keys, one a "machine".
skip() { echo "PASS (local runs); SKIP: $*"; exit 77; }
sshd=/usr/sbin/sshd
[ -x "$sshd" ] || skip "$sshd is missing (scripts/install-deps installs openssh-server)"
command -v ssh >/dev/null && command -v ssh-keygen >/dev/null ||
  skip "ssh or ssh-keygen is missing (scripts/install-deps installs openssh-client)"

ssh_dir=$(mktemp -d /tmp/slabsift-tiles-ssh.XXXXXX)  # short, blank-free: it goes into ssh command lines
sshd_pid= watchdog_pid=
cleanup() {
  [ -z "$watchdog_pid" ] || kill "$watchdog_pid" 2>/dev/null || true
  [ -z "$sshd_pid" ] || { kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; }
  rm -rf "$ssh_dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# sshd run as root needs its privilege separation folder, an empty one that its service makes
# at start. It is left in place (/run is emptied at boot): another run of this test may be using
# it at the same time.
if [ ! -d /run/sshd ]; then
  [ "$(id -u)" -eq 0 ] || skip "/run/sshd is missing and only root may make it"
  mkdir -p -m 755 /run/sshd
fi
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/key1"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/key2"
cat "$ssh_dir/key1.pub" "$ssh_dir/key2.pub" > "$ssh_dir/authorized_keys"
user=$(id -un)

for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  cat > "$ssh_dir/sshd_config" <<END
ListenAddress 127.0.0.1
Port $port
HostKey $ssh_dir/host_key
PidFile $ssh_dir/sshd.pid
AuthorizedKeysFile $ssh_dir/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
StrictModes no
UsePAM no
X11Forwarding no
PrintMotd no
AcceptEnv SLABSIFT_MACHINE
LogLevel INFO
END
  : > "$ssh_dir/sshd.log"
  "$sshd" -D -e -f "$ssh_dir/sshd_config" 2>"$ssh_dir/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 50); do
    grep -q "Server listening" "$ssh_dir/sshd.log" && break
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "Server listening" "$ssh_dir/sshd.log" && break
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=
done
[ -n "$sshd_pid" ] || skip "sshd did not start: $(tail -n 3 "$ssh_dir/sshd.log" | tr '\n' ' ')"
# Should this shell be killed outright, the sshd and the keys go with it.
( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "$sshd_pid" 2>/dev/null; rm -rf "$ssh_dir" ) &
watchdog_pid=$!

# A machine that cannot be reached: a closed port of the loopback address.
closed=1
if (exec 3<>"/dev/tcp/127.0.0.1/$closed") 2>/dev/null; then fail "port $closed of 127.0.0.1 is open"; fi
cat > "$ssh_dir/ssh_config" <<END
Host down
  Port $closed
Host machine1 machine2 down
  HostName 127.0.0.1
  Port $port
  User $user
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  ControlPath none
  LogLevel ERROR
Host machine1
  IdentityFile $ssh_dir/key1
  SetEnv SLABSIFT_MACHINE=machine1
Host machine2
  IdentityFile $ssh_dir/key2
  SetEnv SLABSIFT_MACHINE=machine2
END
ssh -F "$ssh_dir/ssh_config" machine1 true 2>"$ssh_dir/ssh.err" ||
  skip "ssh to the test's sshd failed: $(head -c 300 "$ssh_dir/ssh.err")"
printf 'ssh -F %s/ssh_config machine1\nssh -F %s/ssh_config machine2\n' "$ssh_dir" "$ssh_dir" > "$ssh_dir/logins"

# Each job notes the machine it ran on, then runs Slabsift.
cat > "$ssh_dir/slabsift-noting" <<END
#!/bin/sh
echo "\${SLABSIFT_MACHINE:-this machine}" >> $ssh_dir/machines
exec $slabsift "\$@"
END
chmod +x "$ssh_dir/slabsift-noting"

status=0
"$tiles_script" -j1 --sshloginfile "$ssh_dir/logins" --slabsift "$ssh_dir/slabsift-noting" \
  dem.flt tiles out_ssh 0.5 2 2>stderr.txt || status=$?
[ "$status" -eq 1 ] || { cat stderr.txt; fail "two machines: exit status $status, expected 1"; }
check_report out_ssh/report.tsv "two machines"
check_outputs out_ssh
[ "$(sort -u "$ssh_dir/machines" | tr '\n' ' ')" = "machine1 machine2 " ] ||
  fail "the jobs ran on: $(sort "$ssh_dir/machines" | uniq -c | tr '\n' ' ')"

# Every job sent to a machine that cannot be reached fails with ssh's reason in its row; the
# report is still written and the status is still the script's own 1 (not parallel's count).
refused="ssh: connect to host 127.0.0.1 port $closed: Connection refused"
printf 'ssh -F %s/ssh_config down\n' "$ssh_dir" > "$ssh_dir/logins_down"
down_rows=$(
  row tile status outcome points selected not_selected on_nodata outside message
  for t in .hidden.las WEST.LAS bare.las cut.las "north 1.las" south.las; do
    row "tiles/$t" 255 failed '' '' '' '' '' "$refused"
  done
)
status=0
"$tiles_script" -j1 --sshloginfile "$ssh_dir/logins_down" --slabsift "$slabsift" \
  dem.flt tiles out_down 0.5 2 2>stderr.txt || status=$?
[ "$status" -eq 1 ] || { cat stderr.txt; fail "machine down: exit status $status, expected 1"; }
grep -qx "6 tiles: 0 written, 0 with no points, 6 failed" stderr.txt &&
  grep -qx "Report: out_down/report.tsv" stderr.txt || { cat stderr.txt; fail "machine down: summary or Report line"; }
[ "$(cat out_down/report.tsv)" = "$down_rows" ] ||
  { diff <(echo "$down_rows") out_down/report.tsv || true; fail "report with the machine down differs"; }

# One machine up, one down: each row is the tile's own or the refusal.
printf 'ssh -F %s/ssh_config machine1\nssh -F %s/ssh_config down\n' "$ssh_dir" "$ssh_dir" > "$ssh_dir/logins_half"
status=0
"$tiles_script" -j1 --sshloginfile "$ssh_dir/logins_half" --slabsift "$slabsift" \
  dem.flt tiles out_half 0.5 2 2>stderr.txt || status=$?
[ "$status" -eq 1 ] && grep -qx "Report: out_half/report.tsv" stderr.txt ||
  { cat stderr.txt; fail "one machine down: exit status $status or no Report line"; }
mapfile -t got < out_half/report.tsv
mapfile -t good <<< "$expected"
mapfile -t bad <<< "$down_rows"
[ ${#got[@]} -eq ${#good[@]} ] || fail "one machine down: ${#got[@]} rows, expected ${#good[@]}"
for i in "${!good[@]}"; do
  [ "${got[i]}" = "${good[i]}" ] || [ "${got[i]}" = "${bad[i]}" ] ||
    fail "one machine down: row $i is '${got[i]}'"
done
echo "PASS"
