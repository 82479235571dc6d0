# Shared by the bench scripts that drive the built programs. Source it; don't run it.

# require_programs BUILD PROGRAM...: stops with the command that builds them when
# one of the programs (paths in BUILD, named as their CMake targets) is missing.
require_programs() {
    local build="$1" program
    shift
    for program in "$@"; do
        if [ ! -x "$program" ]; then
            echo "$program is missing; build it first:" >&2
            local targets=()
            for program in "$@"; do targets+=("$(basename "$program")"); done
            echo "  cmake --build $build --target ${targets[*]}" >&2
            exit 1
        fi
    done
}

# make_scratch: WORK, a scratch folder removed on exit, together with the
# emulator started in it (its pid in SIM_PID), which is stopped first.
make_scratch() {
    WORK="$(mktemp -d)"
    SIM_PID=""
    trap _remove_scratch EXIT
}

_remove_scratch() {
    if [ -n "$SIM_PID" ]; then
        kill -TERM "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
