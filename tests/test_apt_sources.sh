#!/usr/bin/env bash
# Reads the apt source folders in tests/data/apt_sources/ with
# scripts/apt_sources.sh and checks the URIs it finds for each suite, the
# overrides, and the messages when nothing fits. Run as common.sh's scripts
# run it (set -euo pipefail).
#
#   bash tests/test_apt_sources.sh
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/../scripts/apt_sources.sh"
DATA="$HERE/data/apt_sources"
unset DEBIAN_MIRROR DEBIAN_SECURITY_MIRROR

FAILURES=0
CHECKS=0
TAB=$'\t'

# expect NAME EXPECTED ACTUAL
expect() {
    CHECKS=$((CHECKS + 1))
    if [ "$2" != "$3" ]; then
        printf 'FAIL: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
        FAILURES=$((FAILURES + 1))
    fi
}

# expect_status NAME EXPECTED COMMAND...: the command's exit status.
expect_status() {
    local name="$1" expected="$2" status=0
    shift 2
    "$@" >/dev/null 2>&1 || status=$?
    expect "$name (exit status)" "$expected" "$status"
}

# mirrors APT_DIR: debian_mirrors for bookworm; prints the status, MIRROR,
# SECURITY_MIRROR, one per line, then the message.
mirrors() {
    local status=0 message
    message="$(mktemp)"
    MIRROR="" SECURITY_MIRROR=""
    debian_mirrors bookworm "$1" 2>"$message" || status=$?
    printf '%s\n%s\n%s\n' "$status" "$MIRROR" "$SECURITY_MIRROR"
    cat "$message"
    rm -f "$message"
}

# --- every enabled deb entry, in apt's reading order ---------------------------

# deb822: several stanzas and URIs, lower-case field names, a key folded
# into Signed-By, a switched-off stanza, a deb-src stanza and a file that
# doesn't end in .sources, all but the first three left out.
expect "deb822 entries" "$(
    cat <<EOF
http://vendor.example/apt${TAB}stable${TAB}main
http://contrib-only.example/debian${TAB}bookworm${TAB}contrib non-free
http://mirror-one.example/debian/${TAB}bookworm${TAB}main contrib
http://mirror-one.example/debian/${TAB}bookworm-updates${TAB}main contrib
http://mirror-two.example/debian${TAB}bookworm${TAB}main contrib
http://mirror-two.example/debian${TAB}bookworm-updates${TAB}main contrib
http://security-mirror.example/debian-security${TAB}bookworm-security${TAB}main
EOF
)" "$(apt_deb_entries "$DATA/deb822")"

# One-line: comments, deb-src, options in brackets (with a quoted space), a
# cdrom URI with spaces, tabs as separators, a .list.save file left out, and
# a deb822 file among the .list files.
expect "one-line entries" "$(
    cat <<EOF
cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/${TAB}bookworm${TAB}contrib main
file:/srv/local-copy/debian${TAB}bookworm${TAB}main
http://older.example/debian${TAB}bullseye${TAB}main
http://lab-mirror.example/debian${TAB}bookworm${TAB}contrib main
http://lab-mirror.example/debian${TAB}bookworm-updates${TAB}main
http://old-layout.example/debian-security${TAB}bookworm/updates${TAB}main
http://later-file.example/debian-security${TAB}bookworm-security${TAB}main
EOF
)" "$(apt_deb_entries "$DATA/one_line")"

# --- the archive and security URIs for a suite ----------------------------------

# The first entry for the suite with main and an http(s) URI, without its
# trailing slash; not the contrib-only one, nor the cdrom or the local file: copy.
expect "deb822 archive" "http://mirror-one.example/debian" "$(apt_archive_uri bookworm "$DATA/deb822")"
expect "deb822 security" "http://security-mirror.example/debian-security" \
    "$(apt_security_uri bookworm "$DATA/deb822")"
expect "one-line archive" "http://lab-mirror.example/debian" "$(apt_archive_uri bookworm "$DATA/one_line")"
# The old layout's bookworm/updates comes first in apt's order.
expect "one-line security (old layout)" "http://old-layout.example/debian-security" \
    "$(apt_security_uri bookworm "$DATA/one_line")"
expect "another suite's archive" "http://older.example/debian" "$(apt_archive_uri bullseye "$DATA/one_line")"
expect_status "another suite has no security archive" 1 apt_security_uri bullseye "$DATA/one_line"
expect_status "a suite no entry has" 1 apt_archive_uri trixie "$DATA/deb822"
expect_status "only a vendor's and a switched-off source" 1 apt_archive_uri bookworm "$DATA/third_party_only"
expect_status "no apt folder at all" 1 apt_archive_uri bookworm "$DATA/missing"

# --- debian_mirrors: apt's sources, the overrides, the messages -----------------

expect "from apt (deb822)" "0
http://mirror-one.example/debian
http://security-mirror.example/debian-security" "$(mirrors "$DATA/deb822")"

result="$(DEBIAN_MIRROR=http://override.example/debian mirrors "$DATA/deb822")"
expect "DEBIAN_MIRROR wins over apt" "0
http://override.example/debian
http://security-mirror.example/debian-security" "$result"

result="$(DEBIAN_SECURITY_MIRROR=http://override.example/debian-security mirrors "$DATA/one_line")"
expect "DEBIAN_SECURITY_MIRROR wins over apt" "0
http://lab-mirror.example/debian
http://override.example/debian-security" "$result"

result="$(DEBIAN_MIRROR=http://override.example/debian \
    DEBIAN_SECURITY_MIRROR=http://override.example/debian-security mirrors "$DATA/missing")"
expect "both overrides need no apt source" "0
http://override.example/debian
http://override.example/debian-security" "$result"

result="$(mirrors "$DATA/third_party_only")"
expect "no archive: the message names DEBIAN_MIRROR" "1" "$(sed -n 1p <<<"$result")"
expect "no archive: the message names DEBIAN_MIRROR (text)" "1" \
    "$(sed -n '4,$p' <<<"$result" | grep -c 'set DEBIAN_MIRROR ')"

result="$(mirrors "$DATA/no_security")"
expect "no security archive: the message names DEBIAN_SECURITY_MIRROR" "1" "$(sed -n 1p <<<"$result")"
expect "no security archive: the message names DEBIAN_SECURITY_MIRROR (text)" "1" \
    "$(sed -n '4,$p' <<<"$result" | tr '\n' ' ' | grep -c 'set DEBIAN_SECURITY_MIRROR ')"

echo "$((CHECKS - FAILURES)) of $CHECKS checks passed"
[ "$FAILURES" -eq 0 ]
