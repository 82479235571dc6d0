# shellcheck shell=bash
# Finds the Debian archive and its security archive in the machine's own apt
# sources, so that scripts which fetch from Debian use the mirror or proxy the
# machine already uses (many labs reach no other). Source it; don't run it.
#
#   debian_mirrors SUITE [APT_DIR]
#       Sets MIRROR to the archive for SUITE and SECURITY_MIRROR to its
#       security archive. DEBIAN_MIRROR and DEBIAN_SECURITY_MIRROR, when set,
#       win over apt's sources. Otherwise each is the URI of the first enabled
#       `deb` entry (in apt's reading order) that has SUITE, or SUITE-security
#       (SUITE/updates in the old layout), with the component main. Without
#       one, it says which variable to set and returns 1.
#   apt_archive_uri SUITE [APT_DIR], apt_security_uri SUITE [APT_DIR]
#       Print that URI, or return 1.
#   apt_deb_entries [APT_DIR]
#       Prints each enabled `deb` entry as "URI<tab>SUITE<tab>COMPONENTS", the
#       components split by spaces.
#
# APT_DIR (default /etc/apt) holds sources.list and sources.list.d/: the
# one-line `*.list` files and the deb822 `*.sources` files. Files with other
# names (foo.list.save, foo.sources.disabled) are not read, as apt doesn't.

# One-line format: "deb [option=value ...] URI SUITE [COMPONENT...]", with
# "#" starting a comment. As for apt, text in [ ] or " " is one word, so a
# cdrom:[Debian GNU/Linux 12 ...]/ URI stays whole.
# shellcheck disable=SC2016 # an awk program, not bash
_APT_ONE_LINE_AWK='
{
    line = $0
    sub(/#.*/, "", line)
    n = 0
    word = ""
    inside = ""
    for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (inside != "") {
            word = word c
            if (c == inside) inside = ""
        } else if (c == " " || c == "\t") {
            if (word != "") { words[++n] = word; word = "" }
        } else {
            word = word c
            if (c == "[") inside = "]"
            else if (c == "\"") inside = "\""
        }
    }
    if (word != "") words[++n] = word
    if (n == 0 || words[1] != "deb") next
    first = 2
    if (substr(words[2], 1, 1) == "[") first = 3
    if (n < first + 1) next
    out = words[first] "\t" words[first + 1] "\t"
    for (i = first + 2; i <= n; i++) out = out (i > first + 2 ? " " : "") words[i]
    print out
}'

# deb822 format: stanzas split by blank lines; "Field: value" with field names
# in any case; lines starting with white space continue the field above
# (Signed-By may hold a whole key); lines starting with "#" are comments.
# A stanza counts when its Types has deb and its Enabled isn't false.
# shellcheck disable=SC2016 # an awk program, not bash
_APT_DEB822_AWK='
function flush(    types, uris, suites, nt, nu, ns, i, j, k, has_deb, enabled) {
    if (!nfields) return
    nt = split(field["types"], types, /[ \t]+/)
    has_deb = 0
    for (i = 1; i <= nt; i++) if (types[i] == "deb") has_deb = 1
    enabled = tolower(field["enabled"])
    gsub(/[ \t]/, "", enabled)
    if (has_deb && enabled !~ /^(no|false|off|without|disable)$/) {
        nu = split(field["uris"], uris, /[ \t]+/)
        ns = split(field["suites"], suites, /[ \t]+/)
        for (i = 1; i <= nu; i++) {
            if (uris[i] == "") continue
            for (j = 1; j <= ns; j++) {
                if (suites[j] == "") continue
                k = field["components"]
                gsub(/[ \t]+/, " ", k)
                sub(/^ /, "", k)
                sub(/ $/, "", k)
                print uris[i] "\t" suites[j] "\t" k
            }
        }
    }
    split("", field)
    nfields = 0
    key = ""
}
/^[ \t]*$/ { flush(); next }
/^#/ { next }
/^[ \t]/ { if (key != "") field[key] = field[key] " " $0; next }
{
    colon = index($0, ":")
    if (colon == 0) next
    key = tolower(substr($0, 1, colon - 1))
    field[key] = substr($0, colon + 1)
    nfields++
}
END { flush() }'

apt_deb_entries() {
    local dir="${1:-/etc/apt}" file
    if [ -f "$dir/sources.list" ]; then
        awk "$_APT_ONE_LINE_AWK" "$dir/sources.list"
    fi
    # apt reads sources.list.d's files in name order, both formats mixed.
    for file in "$dir"/sources.list.d/*; do
        [ -f "$file" ] || continue
        case "$file" in
            *.list) awk "$_APT_ONE_LINE_AWK" "$file" ;;
            *.sources) awk "$_APT_DEB822_AWK" "$file" ;;
        esac
    done
}

# _apt_first_uri APT_DIR SUITE...: the first entry for one of the suites that
# has main and an http(s) URI, without the trailing /. A file: or cdrom: URI
# names something on this machine, which a chroot's apt can't reach.
_apt_first_uri() {
    local dir="$1" uri
    shift
    uri="$(apt_deb_entries "$dir" | awk -F '\t' -v suites="$*" '
        BEGIN { n = split(suites, wanted, " "); for (i = 1; i <= n; i++) want[wanted[i]] = 1 }
        !found && ($2 in want) && $1 ~ /^https?:\/\// {
            n = split($3, components, " ")
            for (i = 1; i <= n; i++) if (components[i] == "main") found = $1
        }
        END { if (found != "") print found }')"
    while [ "${uri%/}" != "$uri" ]; do uri="${uri%/}"; done
    [ -n "$uri" ] && printf '%s\n' "$uri"
}

apt_archive_uri() {
    _apt_first_uri "${2:-/etc/apt}" "$1"
}

apt_security_uri() {
    _apt_first_uri "${2:-/etc/apt}" "$1-security" "$1/updates"
}

debian_mirrors() {
    local suite="$1" dir="${2:-/etc/apt}"
    MIRROR="${DEBIAN_MIRROR:-}"
    SECURITY_MIRROR="${DEBIAN_SECURITY_MIRROR:-}"
    if [ -z "$MIRROR" ] && ! MIRROR="$(apt_archive_uri "$suite" "$dir")"; then
        echo "No apt source in $dir has Debian's $suite (main); set DEBIAN_MIRROR to the" \
            "archive's URI (the one whose dists/ holds $suite)." >&2
        return 1
    fi
    if [ -z "$SECURITY_MIRROR" ] && ! SECURITY_MIRROR="$(apt_security_uri "$suite" "$dir")"; then
        echo "No apt source in $dir has Debian's $suite-security (main); set" \
            "DEBIAN_SECURITY_MIRROR to the security archive's URI (the one whose dists/" \
            "holds $suite-security)." >&2
        return 1
    fi
}
