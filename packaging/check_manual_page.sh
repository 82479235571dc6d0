#!/usr/bin/env bash
# Checks that a manual page lists exactly the options of its program's --help.
#
#   bash packaging/check_manual_page.sh PAGE -- PROGRAM [ARGS...]
#
# PAGE is the page's roff source, plain or gzipped. PROGRAM [ARGS...] runs the
# program (a path, or e.g. `chroot ROOT lora-uart-test`). A program whose help
# has a "Commands:" list is checked command by command: the page needs a
# section per command (".SS packet ..."), and each command's options must be
# the items listed in its own section, in the sections that name it in
# parentheses (".SS Device options (packet, sweep, file)") and in "General
# options". Any other program's options must be the items of the page's
# OPTIONS section. CTest runs this on the build tree and
# scripts/test_package.sh on the installed package.
set -euo pipefail

if [ "$#" -lt 3 ] || [ "$2" != "--" ]; then
    echo "usage: $0 PAGE -- PROGRAM [ARGS...]" >&2
    exit 2
fi
PAGE_SOURCE="$(zcat -f "$1")"
shift 2
PROGRAM=("$@")
NAME="$(basename "${PROGRAM[-1]}")"

# The flags that start the help's option lines ("  -h, --help  ...");
# continuation lines are indented deeper and don't count.
help_options() {
    grep -oE '^  (-[a-zA-Z], )?--[a-z][a-z0-9-]*' | grep -oE -- '-{1,2}[a-zA-Z][a-z0-9-]*' | sort -u
}

# The first word of each line of the help's "Commands:" list.
help_commands() {
    sed -n '/^Commands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }'
}

# The options that the page's .TP items list in the sections applying to
# COMMAND ("" for the program itself; "@options" for the OPTIONS section).
page_options() {
    awk -v cmd="$1" '
        /^\.S[HS] / {
            title = $0
            sub(/^\.S[HS] /, "", title)
            gsub(/\\-/, "-", title)
            if (cmd == "@options")
                applies = ($0 ~ /^\.SH OPTIONS/) || (applies && $0 ~ /^\.SS /)
            else
                applies = title == "General options" ||
                    (cmd != "" && (index(title, cmd " ") == 1 || title ~ ("[(, ]" cmd "[,)]")))
            next
        }
        /^\.TP/ { if ((getline item) > 0 && applies) { gsub(/\\-/, "-", item); print item } }
    ' <<<"$PAGE_SOURCE" | grep -oE -- '(^|[ "])-{1,2}[a-zA-Z][a-z0-9-]*' | tr -d ' "' | sort -u
}

STATUS=0

# compare WHAT HELP_LIST PAGE_LIST IGNORED: the lists agree, but for options
# matching IGNORED that the page lists with every command at once.
compare() {
    local what="$1" help_list="$2" page_list="$3" ignored="$4" missing extra
    missing="$(comm -23 <(echo "$help_list") <(echo "$page_list") | xargs)"
    extra="$(comm -13 <(echo "$help_list") <(echo "$page_list") | { grep -vxE -- "$ignored" || true; } | xargs)"
    if [ -n "$missing" ]; then
        echo "$what: in --help but not in the manual page: $missing"
        STATUS=1
    fi
    if [ -n "$extra" ]; then
        echo "$what: in the manual page but not in --help: $extra"
        STATUS=1
    fi
    if [ -z "$missing$extra" ]; then
        echo "$what: the manual page lists the $(grep -c . <<<"$help_list") options of --help"
    fi
}

HELP="$("${PROGRAM[@]}" --help)"
COMMANDS="$(help_commands <<<"$HELP")"
if [ -z "$COMMANDS" ]; then
    compare "$NAME" "$(help_options <<<"$HELP")" "$(page_options @options)" ''
    exit "$STATUS"
fi

compare "$NAME" "$(help_options <<<"$HELP")" "$(page_options "")" ''
for command in $COMMANDS; do
    if ! grep -q "^\.SS $command\( \|$\)" <<<"$PAGE_SOURCE"; then
        echo "$NAME $command: the manual page has no section for this command"
        STATUS=1
        continue
    fi
    # The page lists -v/--version once, under "General options".
    compare "$NAME $command" "$("${PROGRAM[@]}" "$command" --help | help_options)" \
        "$(page_options "$command")" '-v|--version'
done
exit "$STATUS"
