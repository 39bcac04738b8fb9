#!/usr/bin/env bash
# Sync side by side: one Dovecot on 127.0.0.1 holding the generated messages
# in ten folders, fetched once by our first sync into a fresh store and once
# by mbsync into a fresh maildir (its defaults, then again with FSync off for
# information), which notmuch and mu then index. Every step is timed by wall
# clock including process start. Prints the time to a searchable mailbox,
# ours / (mbsync + the faster indexer), the same with mbsync's FSync off,
# and ours / mbsync; writes compare_sync.json to OUT.
#
#   bench/compare_sync.sh <build dir> <output dir> [messages] [folders]
set -euo pipefail

build=$1
out=$2
count=${3:-20000}
folders=${4:-10}
here=$(cd "$(dirname "$0")" && pwd)
tool="$build/bench/bin/compare_sync_tool"
own=me@example.org

for cmd in mbsync notmuch mu; do
  command -v "$cmd" >/dev/null || { echo "compare_sync: $cmd is missing (scripts/install-deps --bench)" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "compare_sync: $tool is missing (build with -DOSTRAKON_BENCH=ON)" >&2; exit 1; }

mkdir -p "$out"
work=$(mktemp -d)
server=
cleanup() {
  # The server also stops at the end of its stdin, the pipe on fd 3.
  exec 3>&- || true
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The ingest comparison's corpus, served from ten folders of equal size.
/usr/bin/python3 "$here/compare_ingest_corpus.py" "$work/corpus" "$count"
# The server's stdin is a pipe held open by this script, so it also stops
# when the script dies without running the trap.
exec 3> >("$tool" serve "$work/corpus" "$folders" "$work/peer.env")
server=$!
for _ in $(seq 600); do
  [ -f "$work/peer.env" ] && break
  kill -0 "$server" 2>/dev/null || { echo "compare_sync: the server did not start" >&2; exit 1; }
  sleep 0.5
done
[ -f "$work/peer.env" ] || { echo "compare_sync: the server did not start in time" >&2; exit 1; }
# shellcheck disable=SC1091
. "$work/peer.env"
rm -rf "$work/corpus"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

t0=$(now)
"$tool" sync "$SYNC_PORT" "$SYNC_USER" "$SYNC_PASS" "$SYNC_PIN" "$work/ours.sqlite3" >"$work/ours.txt"
t1=$(now)
ours_s=$(elapsed "$t0" "$t1")
ours_n=$(awk '{ print $2 }' "$work/ours.txt")

# mbsync with its defaults apart from where things are: the server by the
# name its CA-signed certificate carries, that CA trusted, every folder
# pulled into a maildir of its own.
mbsync_config() {
  local maildir=$1 extra=$2
  cat <<CONF
$extra

IMAPAccount bench
Host localhost
Port $SYNC_PORT
User $SYNC_USER
PassCmd "cat $work/pass"
SSLType IMAPS
CertificateFile $SYNC_CA

IMAPStore far
Account bench

MaildirStore near
Path $maildir/
Inbox $maildir/INBOX
SubFolders Verbatim

Channel bench
Far :far:
Near :near:
Patterns *
Create Near
SyncState *
CONF
}
# The test password holds a quote and a backslash: read, not parsed.
printf '%s\n' "$SYNC_PASS" >"$work/pass"
run_mbsync() {
  local maildir=$1 extra=$2
  mkdir -p "$maildir"
  mbsync_config "$maildir" "$extra" >"$work/mbsyncrc"
  mbsync -q -c "$work/mbsyncrc" -a
}

t0=$(now)
run_mbsync "$work/mail" ""
t1=$(now)
mbsync_s=$(elapsed "$t0" "$t1")
mbsync_n=$(find "$work/mail" -type f -path '*/cur/*' -o -type f -path '*/new/*' | wc -l)

t0=$(now)
run_mbsync "$work/mail-nofsync" "FSync no"
t1=$(now)
mbsync_nofsync_s=$(elapsed "$t0" "$t1")
rm -rf "$work/mail-nofsync"

export NOTMUCH_CONFIG="$work/notmuch-config"
cat >"$NOTMUCH_CONFIG" <<CONF
[database]
path=$work/notmuch-db
mail_root=$work/mail
[user]
name=Me
primary_email=$own
[new]
tags=unread;inbox;
[maildir]
synchronize_flags=true
CONF
mkdir -p "$work/notmuch-db"
t0=$(now)
# mbsync's state files are no mail; notmuch notes each of them.
notmuch new --quiet 2> >(grep -v '^Note: Ignoring non-mail file' >&2)
t1=$(now)
notmuch_s=$(elapsed "$t0" "$t1")
notmuch_n=$(notmuch count '*')

mu init --quiet --maildir="$work/mail" --muhome="$work/mu" --my-address="$own" >/dev/null
t0=$(now)
mu index --quiet --muhome="$work/mu"
t1=$(now)
mu_s=$(elapsed "$t0" "$t1")
mu_n=$(mu find --muhome="$work/mu" --fields=i '""' 2>/dev/null | wc -l || true)

check() { [ "$2" = "$count" ] || echo "compare_sync: warning: $1 has $2 of $count messages" >&2; }
check ours "$ours_n"
check mbsync "$mbsync_n"
check notmuch "$notmuch_n"
check mu "$mu_n"

indexer=$(awk -v a="$notmuch_s" -v b="$mu_s" 'BEGIN { print (a < b ? a : b) }')
searchable_ratio=$(awk -v o="$ours_s" -v m="$mbsync_s" -v i="$indexer" 'BEGIN { printf "%.3f", o / (m + i) }')
# mbsync with FSync off writes as little to the disk as it can; the honest
# comparison for a mailbox made searchable.
searchable_ratio_nofsync=$(awk -v o="$ours_s" -v m="$mbsync_nofsync_s" -v i="$indexer" \
  'BEGIN { printf "%.3f", o / (m + i) }')
mbsync_ratio=$(awk -v o="$ours_s" -v m="$mbsync_s" 'BEGIN { printf "%.3f", o / m }')

printf '%-16s %8s\n' step seconds
printf '%-16s %8s\n' ours "$ours_s" mbsync "$mbsync_s" "mbsync FSync no" "$mbsync_nofsync_s" \
  notmuch "$notmuch_s" mu "$mu_s"
echo "messages: $count in $folders folders"
echo "to a searchable mailbox, ours / (mbsync + faster indexer): $searchable_ratio (target <= 0.25)"
echo "to a searchable mailbox, ours / (mbsync FSync no + faster indexer): $searchable_ratio_nofsync (target <= 0.5)"
echo "ours / mbsync: $mbsync_ratio (target <= 0.5)"

cat >"$out/compare_sync.json" <<JSON
{"messages": $count,
 "ours": $ours_s,
 "mbsync": $mbsync_s,
 "mbsync_nofsync": $mbsync_nofsync_s,
 "notmuch": $notmuch_s,
 "mu": $mu_s,
 "searchable_ratio": $searchable_ratio,
 "searchable_ratio_nofsync": $searchable_ratio_nofsync,
 "mbsync_ratio": $mbsync_ratio}
JSON
