#!/usr/bin/env bash
# Ingest side by side: one generated maildir filed by `notmuch new`, by
# `mu index` and by our ingest, each into a fresh database, timed by wall
# clock including process start. Prints messages per second for each and our
# ratio to the faster of the two; writes compare_ingest.json to OUT.
#
#   bench/compare_ingest.sh <build dir> <output dir> [messages]
set -euo pipefail

# Absolute before anything changes folder: both may be given relative.
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
count=${3:-20000}
here=$(cd "$(dirname "$0")" && pwd)
tool="$build/bench/bin/compare_ingest_tool"
own=me@example.org

# shellcheck source=support/peers.bash
. "$here/support/peers.bash"
require_peers compare_ingest "$tool"

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mail="$work/mail"
# Debian's interpreter: another python3 may come first on PATH.
/usr/bin/python3 "$here/compare_ingest_corpus.py" "$mail" "$count"
# Warm the page cache so no tool pays for the first read of the files.
cat "$mail"/cur/* >/dev/null

rate() { awk -v n="$count" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }

notmuch_setup "$work" "$mail" "$own"
t0=$(now)
notmuch new --quiet
t1=$(now)
notmuch_s=$(elapsed "$t0" "$t1")
notmuch_n=$(notmuch count '*')

mu init --quiet --maildir="$mail" --muhome="$work/mu" --my-address="$own" >/dev/null
t0=$(now)
mu index --quiet --muhome="$work/mu"
t1=$(now)
mu_s=$(elapsed "$t0" "$t1")
mu_n=$(mu find --muhome="$work/mu" --fields=i '""' 2>/dev/null | wc -l || true)

t0=$(now)
"$tool" "$mail" "$work/ours.sqlite3" "$own" >"$work/ours.txt"
t1=$(now)
ours_s=$(elapsed "$t0" "$t1")
ours_n=$(awk '{ print $2 }' "$work/ours.txt")

check() { [ "$2" = "$count" ] || echo "compare_ingest: warning: $1 filed $2 of $count messages" >&2; }
check notmuch "$notmuch_n"
check mu "$mu_n"
check ours "$ours_n"

notmuch_r=$(rate "$notmuch_s")
mu_r=$(rate "$mu_s")
ours_r=$(rate "$ours_s")
fastest=$(( notmuch_r > mu_r ? notmuch_r : mu_r ))
ratio=$(awk -v a="$ours_r" -v b="$fastest" 'BEGIN { printf "%.2f", a / b }')

printf '%-8s %8s %10s\n' tool seconds msgs/s
printf '%-8s %8s %10s\n' notmuch "$notmuch_s" "$notmuch_r" mu "$mu_s" "$mu_r" ours "$ours_s" "$ours_r"
echo "messages: $count; ours / fastest of notmuch and mu: $ratio"

cat >"$out/compare_ingest.json" <<JSON
{"messages": $count,
 "notmuch": {"version": "$(notmuch --version | awk '{ print $2 }')", "seconds": $notmuch_s, "per_second": $notmuch_r},
 "mu": {"version": "$(mu --version | awk 'NR == 1 { print $NF }')", "seconds": $mu_s, "per_second": $mu_r},
 "ours": {"seconds": $ours_s, "per_second": $ours_r},
 "ratio_to_fastest": $ratio}
JSON
