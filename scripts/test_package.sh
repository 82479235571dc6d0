#!/usr/bin/env bash
# Tries the Debian package the way an engineer gets it. Checks the package
# with lintian and its desktop entry, AppStream data and manual pages with
# their validators; makes a fresh Debian 12 root with debootstrap in
# build-pkgroot/; installs the package there with apt (its dependencies come
# from the Debian mirror this machine's apt uses); runs the programs in it,
# including a short packet test over the installed link emulator; purges the
# package and checks that nothing of it is left. Each step reports PASS or
# FAIL, and the last line counts them.
#
#   bash scripts/test_package.sh [PACKAGE.deb]
#
# Without an argument it runs scripts/package.sh first (an incremental
# build) and tests the package that makes. Needs root and the network; CI
# doesn't run it. The root's Debian archive and security archive are the ones
# this machine's apt sources use for bookworm (scripts/apt_sources.sh);
# DEBIAN_MIRROR and DEBIAN_SECURITY_MIRROR pick others. build-pkgtest/ keeps
# the logs, the package's unpacked files and debootstrap's downloads between
# runs.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/apt_sources.sh"

SUITE=bookworm
debian_mirrors "$SUITE" || exit 2
PKGROOT="$ROOT/build-pkgroot"
WORK="$ROOT/build-pkgtest"
LOGS="$WORK/logs"
UNPACKED="$WORK/unpacked"

if [ "$(id -u)" -ne 0 ]; then
    echo "test_package.sh makes a chroot and mounts into it: run it as root." >&2
    exit 2
fi
install_missing_packages debootstrap lintian desktop-file-utils appstream man-db

DEB="${1:-}"
if [ -z "$DEB" ]; then
    echo "== Making the package (scripts/package.sh, log: build-pkgtest/logs/package.log)"
    mkdir -p "$LOGS"
    if ! bash "$ROOT/scripts/package.sh" >"$LOGS/package.log" 2>&1; then
        tail -n 30 "$LOGS/package.log"
        echo "scripts/package.sh failed; nothing to test."
        exit 1
    fi
    DEB="$(sed -n 's/^Package: //p' "$LOGS/package.log" | tail -n 1)"
fi
DEB="$(realpath "$DEB")"
PACKAGE="$(dpkg-deb -f "$DEB" Package)"
echo "Package under test: $DEB"

PASSED=0
FAILED=0

# step NAME COMMAND...: runs one check, shows its output indented, counts it.
# A step's function runs as a condition, where `set -e` is off: it checks
# what it runs itself.
step() {
    local name="$1" output status
    shift
    echo "== $name"
    if output="$("$@" 2>&1)"; then status=0; else status=$?; fi
    if [ -n "$output" ]; then printf '%s\n' "$output" | sed 's/^/   | /'; fi
    if [ "$status" -eq 0 ]; then
        echo "   PASS: $name"
        PASSED=$((PASSED + 1))
    else
        echo "   FAIL: $name (exit status $status)"
        FAILED=$((FAILED + 1))
    fi
    return "$status"
}

summary() {
    echo
    echo "Package test: $PASSED passed, $FAILED failed"
    [ "$FAILED" -eq 0 ]
}

# Later steps need this one: stop here, with the count so far.
required() {
    summary
    exit 1
}

# Runs a command inside the root with a clean environment (no display, no
# settings of this shell leaking in).
in_root() {
    chroot "$PKGROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 TERM=dumb "$@"
}

# Mount points under the root, deepest first.
mounts_below_root() {
    awk -v root="$PKGROOT" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts \
        | sort -r
}

unmount_root() {
    local mount_point
    for mount_point in $(mounts_below_root); do
        umount "$mount_point" 2>/dev/null || umount -l "$mount_point"
    done
}

EMULATOR_PID=""
stop_emulator() {
    if [ -n "$EMULATOR_PID" ]; then
        kill -TERM "$EMULATOR_PID" 2>/dev/null || true
        wait "$EMULATOR_PID" 2>/dev/null || true
        EMULATOR_PID=""
    fi
}

cleanup() {
    stop_emulator
    unmount_root
}
trap cleanup EXIT

# --- the package's files, checked on the build machine -----------------------

unpack() {
    rm -rf "$UNPACKED"
    mkdir -p "$UNPACKED" "$LOGS"
    dpkg-deb -x "$DEB" "$UNPACKED"
}

run_lintian() {
    # lintian advises against root; it reads the package as nobody.
    runuser -u nobody -- lintian --info --fail-on error,warning "$DEB" || return 1
    echo "lintian: no errors, no warnings"
}

validate_desktop_entry() {
    local entry
    for entry in "$UNPACKED"/usr/share/applications/*.desktop; do
        echo "${entry#"$UNPACKED"}"
        desktop-file-validate "$entry" || return 1
    done
}

validate_appstream() {
    # Fails on errors and warnings; infos and pedantic hints are shown.
    appstreamcli validate --no-net --pedantic "$UNPACKED"/usr/share/metainfo/*.xml
}

check_manual_pages() {
    local page complaints status=0
    for page in "$UNPACKED"/usr/share/man/man1/*.1.gz; do
        complaints="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
        if [ -n "$complaints" ]; then
            printf '%s:\n%s\n' "${page#"$UNPACKED"}" "$complaints"
            status=1
        else
            echo "${page#"$UNPACKED"}: renders without warnings"
        fi
    done
    return "$status"
}

step "unpack the package" unpack || required
step "lintian: no errors or warnings" run_lintian || true
step "desktop entry: desktop-file-validate" validate_desktop_entry || true
step "AppStream metadata: appstreamcli validate" validate_appstream || true
step "manual pages: man --warnings" check_manual_pages || true

# --- a fresh Debian root ------------------------------------------------------

make_root() {
    unmount_root
    if [ -n "$(mounts_below_root)" ]; then
        echo "something is still mounted under $PKGROOT; not removing it"
        return 1
    fi
    rm -rf --one-file-system "$PKGROOT"
    mkdir -p "$WORK/debootstrap-cache"
    echo "debootstrap --variant=minbase $SUITE from $MIRROR (log: ${LOGS#"$ROOT/"}/debootstrap.log)"
    if ! debootstrap --variant=minbase --cache-dir="$WORK/debootstrap-cache" \
        "$SUITE" "$PKGROOT" "$MIRROR" >"$LOGS/debootstrap.log" 2>&1; then
        tail -n 20 "$LOGS/debootstrap.log"
        return 1
    fi
    # The archive's updates, as on an installed system.
    cat >"$PKGROOT/etc/apt/sources.list" <<EOF
deb $MIRROR $SUITE main
deb $MIRROR $SUITE-updates main
deb $SECURITY_MIRROR $SUITE-security main
EOF
    [ $? -eq 0 ] || return 1
    echo "apt in the root: $MIRROR ($SUITE, $SUITE-updates), $SECURITY_MIRROR ($SUITE-security)"
    cp /etc/resolv.conf "$PKGROOT/etc/resolv.conf" || return 1
    echo "Debian $(cat "$PKGROOT/etc/debian_version") in ${PKGROOT#"$ROOT/"}/"
}

# /proc, the few device nodes the programs use, and a private instance of
# devpts so that the emulator's pseudo-terminals live inside the root.
prepare_devices() {
    mount -t proc proc "$PKGROOT/proc" || return 1
    local name major minor
    while read -r name major minor; do
        [ -c "$PKGROOT/dev/$name" ] || mknod -m 666 "$PKGROOT/dev/$name" c "$major" "$minor" || return 1
    done <<'NODES'
null 1 3
zero 1 5
full 1 7
random 1 8
urandom 1 9
tty 5 0
NODES
    mkdir -p "$PKGROOT/dev/pts" || return 1
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$PKGROOT/dev/pts" || return 1
    rm -f "$PKGROOT/dev/ptmx" && ln -s pts/ptmx "$PKGROOT/dev/ptmx" || return 1
    echo "mounted: $(mounts_below_root | sed "s|$PKGROOT||" | tr '\n' ' ')"
}

step "fresh Debian 12 root (debootstrap)" make_root || required
step "proc and pseudo-terminals in the root" prepare_devices || required

# --- install ------------------------------------------------------------------

# Everything but the files below, which apt, dpkg, the programs' users and
# the kernel change on their own.
snapshot() {
    (cd "$PKGROOT" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run \
        -o -path ./tmp -o -path ./root -o -path ./var/cache -o -path ./var/log \
        -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune -o -print | sort) >"$1"
}

install_dependencies() {
    local depends
    depends="$(dpkg-deb -f "$DEB" Depends)"
    echo "Depends: $depends"
    # apt installs recommended packages by default: the font that draws the verdicts' ✅.
    dpkg-deb -f "$DEB" Recommends | grep -qw fonts-noto-color-emoji \
        || { echo "The package does not recommend fonts-noto-color-emoji"; return 1; }
    in_root apt-get update -qq >"$LOGS/apt-update.log" 2>&1 || { cat "$LOGS/apt-update.log"; return 1; }
    in_root env DEBIAN_FRONTEND=noninteractive apt-get satisfy -y --no-install-recommends "$depends" \
        >"$LOGS/apt-dependencies.log" 2>&1 || { tail -n 30 "$LOGS/apt-dependencies.log"; return 1; }
    grep -E '^[0-9]+ upgraded' "$LOGS/apt-dependencies.log"
    snapshot "$WORK/files-before.txt"
}

install_package() {
    cp "$DEB" "$PKGROOT/tmp/"
    chmod 644 "$PKGROOT/tmp/$(basename "$DEB")"
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        "/tmp/$(basename "$DEB")" >"$LOGS/apt-install.log" 2>&1 \
        || { tail -n 30 "$LOGS/apt-install.log"; return 1; }
    sed -n '/NEW packages will be installed/,/upgraded/p' "$LOGS/apt-install.log"
    # The dependencies were all there: apt adds nothing but the package.
    grep -q '^0 upgraded, 1 newly installed' "$LOGS/apt-install.log"
}

list_package_files() {
    in_root dpkg -L "$PACKAGE" >"$WORK/package-files.txt" || return 1
    cat "$WORK/package-files.txt"
}

step "dependencies from Debian (apt-get satisfy)" install_dependencies || required
step "install the package with apt" install_package || required
step "installed files (dpkg -L $PACKAGE)" list_package_files || true

# --- run it ---------------------------------------------------------------------

libraries_resolve() {
    local program libraries missing=0
    for program in /usr/bin/lora-uart-test /usr/libexec/lora-uart-test/lora-uart-test-window \
        /usr/bin/lora-link-sim; do
        libraries="$(in_root ldd "$program")" || { echo "ldd $program failed"; return 1; }
        if grep 'not found' <<<"$libraries"; then missing=1; fi
    done
    [ "$missing" -eq 0 ] && echo "every library the programs need is installed"
}

version_prints() {
    local output
    output="$(in_root lora-uart-test --version)" || return 1
    echo "$output"
    grep -q "$(dpkg-deb -f "$DEB" Version | sed 's/-[^-]*$//')" <<<"$output"
}

# A headless start: the window is built and the event loop runs for 3 s.
window_starts() {
    local status=0
    timeout 3 chroot "$PKGROOT" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen lora-uart-test || status=$?
    # timeout's 124: still running when the time was up, as a window should be.
    [ "$status" -eq 124 ] && echo "the window was still up after 3 s"
}

packet_test_over_emulator() {
    # chroot and env exec the emulator, so this PID is the emulator's.
    chroot "$PKGROOT" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
        lora-link-sim --profile ideal --quiet --exit-with-parent >"$LOGS/lora-link-sim.log" 2>&1 &
    EMULATOR_PID=$!
    local tries
    for tries in $(seq 50); do
        [ -L "$PKGROOT/tmp/lora-b" ] && break
        sleep 0.1
    done
    if [ ! -L "$PKGROOT/tmp/lora-b" ]; then
        echo "the emulator made no ports:"
        cat "$LOGS/lora-link-sim.log"
        stop_emulator
        return 1
    fi
    local status=0
    in_root lora-uart-test packet --tx /tmp/lora-a --rx /tmp/lora-b --count 20 --interval 20 \
        || status=$?
    stop_emulator
    echo "lora-link-sim's count of the air frames:"
    grep -E '^A->B +(delivered|lost|corrupted|overflow)' "$LOGS/lora-link-sim.log"
    return "$status"
}

# packaging/check_manual_page.sh on the installed pages and programs.
manual_pages_match_help() {
    local program status=0
    for program in lora-uart-test lora-link-sim; do
        bash "$ROOT/packaging/check_manual_page.sh" "$PKGROOT/usr/share/man/man1/$program.1.gz" -- \
            chroot "$PKGROOT" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$program" || status=1
    done
    return "$status"
}

step "libraries resolve (ldd)" libraries_resolve || true
step "lora-uart-test --version" version_prints || true
step "lora-uart-test ports" in_root lora-uart-test ports || true
step "lora-link-sim --help" in_root lora-link-sim --help || true
step "manual pages list the options of every --help" manual_pages_match_help || true
step "the window starts (offscreen platform)" window_starts || true
step "packet test over the installed emulator (--profile ideal)" packet_test_over_emulator || true

# --- remove it ------------------------------------------------------------------

purge_package() {
    in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y "$PACKAGE" \
        >"$LOGS/apt-purge.log" 2>&1 || { tail -n 30 "$LOGS/apt-purge.log"; return 1; }
    grep -E '^[0-9]+ upgraded' "$LOGS/apt-purge.log"
    ! in_root dpkg -s "$PACKAGE" >/dev/null 2>&1
}

# Every file of the package is gone, and so is every directory of it that no
# other package still has.
nothing_of_package_left() {
    local path left=0
    while read -r path; do
        [ "$path" = "/." ] && continue
        if [ -L "$PKGROOT$path" ] || [ -f "$PKGROOT$path" ]; then
            echo "left behind: $path"
            left=1
        elif [ -d "$PKGROOT$path" ] && ! in_root dpkg -S "$path" >/dev/null 2>&1; then
            echo "left behind: $path/ (a directory no package has)"
            left=1
        fi
    done <"$WORK/package-files.txt"
    [ "$left" -eq 0 ] && echo "none of the $(grep -vc '^/\.$' "$WORK/package-files.txt") paths is left"
}

# The whole tree is as it was before the package came: no file made by its
# install, its triggers or its programs outside the users' home and /tmp.
tree_as_before() {
    snapshot "$WORK/files-after.txt"
    if diff -u "$WORK/files-before.txt" "$WORK/files-after.txt"; then
        echo "$(wc -l <"$WORK/files-after.txt") paths, the same as before the install"
    else
        return 1
    fi
}

step "purge the package" purge_package || true
step "nothing of the package left (dpkg -L list before, files after)" nothing_of_package_left || true
step "the root's files as before the install" tree_as_before || true

summary
