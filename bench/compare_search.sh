#!/usr/bin/env bash
# Search side by side on the compare_ingest corpus: ten subject and sender
# queries through our `search` command, `notmuch search --limit=100` and
# `mu find --maxnum=100`, each query its own process, timed by wall clock
# over all ten (the median of several rounds). Prints the seconds of each and
# our ratio to the faster peer; writes compare_search.json to OUT.
#
#   bench/compare_search.sh <build dir> <output dir> [messages] [rounds]
set -euo pipefail

# Absolute before anything changes folder: both may be given relative.
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
count=${3:-20000}
rounds=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
ingest="$build/bench/bin/compare_ingest_tool"
search="$build/bench/bin/compare_search_tool"
own=me@example.org

# shellcheck source=support/peers.bash
. "$here/support/peers.bash"
require_peers compare_search "$ingest" "$search"

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mail="$work/mail"
/usr/bin/python3 "$here/compare_ingest_corpus.py" "$mail" "$count"

notmuch_setup "$work" "$mail" "$own"
notmuch new --quiet
mu init --quiet --maildir="$mail" --muhome="$work/mu" --my-address="$own" >/dev/null
mu index --quiet --muhome="$work/mu"
"$ingest" "$mail" "$work/ours.sqlite3" "$own" >/dev/null

# The same question in each tool's language: a subject word (English,
# Russian, a week number) or a sender's address.
subjects=(report plan отчёт неделя 1234)
senders=(person7@bench.example.org person42@bench.example.org person123@bench.example.org
         person256@bench.example.org person399@bench.example.org)

# Warm every cache once, so no tool pays for the first read of its files.
cat "$work/ours.sqlite3" >/dev/null
find "$work/notmuch-db" "$work/mu" -type f -exec cat {} + >/dev/null

# run <tool> <kind> <value>: one query, its hits on stdout.
run() {
  case $1 in
    ours) "$search" "$work/ours.sqlite3" "$2:$3" ;;
    notmuch) notmuch search --limit=100 --output=messages "$2:$3" | wc -l ;;
    mu) mu find --muhome="$work/mu" --maxnum=100 --fields=i "$2:$3" 2>/dev/null | wc -l || true ;;
  esac
}

# The machine may be shared: the tools take turns, round after round (each
# round in a rotated order, so that none always runs first), and each
# tool's figure is its median round.
tools=(ours notmuch mu)
declare -A seconds hits rounds_of
for ((r = 0; r < rounds; ++r)); do
  for ((k = 0; k < ${#tools[@]}; ++k)); do
    tool=${tools[$(((k + r) % ${#tools[@]}))]}
    found=""
    t0=$(now)
    for s in "${subjects[@]}"; do found+="$(run "$tool" subject "$s") "; done
    for s in "${senders[@]}"; do found+="$(run "$tool" from "$s") "; done
    t1=$(now)
    rounds_of[$tool]+="$(elapsed "$t0" "$t1") "
    hits[$tool]=$found
  done
done
for tool in "${tools[@]}"; do
  # shellcheck disable=SC2086
  seconds[$tool]=$(printf '%s\n' ${rounds_of[$tool]} | sort -g |
                   awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
done

faster=$(awk -v a="${seconds[notmuch]}" -v b="${seconds[mu]}" 'BEGIN { print (a < b ? a : b) }')
ratio=$(awk -v a="${seconds[ours]}" -v b="$faster" 'BEGIN { printf "%.2f", a / b }')

printf '%-8s %8s  %s\n' tool seconds "hits per query (subjects, then senders)"
for tool in notmuch mu ours; do printf '%-8s %8s  %s\n' "$tool" "${seconds[$tool]}" "${hits[$tool]}"; done
echo "messages: $count; ten queries, median of $rounds rounds; ours / faster of notmuch and mu: $ratio"

cat >"$out/compare_search.json" <<JSON
{"messages": $count, "queries": 10, "rounds": $rounds,
 "ours": ${seconds[ours]}, "notmuch": ${seconds[notmuch]}, "mu": ${seconds[mu]},
 "ratio": $ratio}
JSON
