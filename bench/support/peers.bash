# Shared by the comparisons with notmuch and mu (sourced, not run): the
# checks that the tools are there, and the notmuch configuration that keeps
# its database outside the maildir so the other tools walk the same files.

# require_peers <script name> <our tool>…
require_peers() {
  local name=$1
  shift
  for cmd in notmuch mu; do
    command -v "$cmd" >/dev/null || { echo "$name: $cmd is missing (scripts/install-deps --bench)" >&2; exit 1; }
  done
  for tool in "$@"; do
    [ -x "$tool" ] || { echo "$name: $tool is missing (build with -DOSTRAKON_BENCH=ON)" >&2; exit 1; }
  done
}

# notmuch_setup <work dir> <maildir> <own address>: exports NOTMUCH_CONFIG.
notmuch_setup() {
  export NOTMUCH_CONFIG="$1/notmuch-config"
  cat >"$NOTMUCH_CONFIG" <<CONF
[database]
path=$1/notmuch-db
mail_root=$2
[user]
name=Me
primary_email=$3
[new]
tags=unread;inbox;
[maildir]
synchronize_flags=true
CONF
  mkdir -p "$1/notmuch-db"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
