# With BENCH_PRECOMPILED_HEADERS each library of the programs parses Qt's
# umbrella headers once, into a precompiled header. Measured on the first
# build of the two programs (ccache off, 2 cores) it cost more than it saved
# (448 CPU-seconds against 365: every file loads the whole of QtWidgets), so
# it stays off, scripts/run.sh included; ccache caches nothing compiled over a
# precompiled header anyway unless told to be sloppy about it.
#
# (Unity builds, the other usual lever, were measured too and left out: they
# join the files' private helpers into one unit, where two files' helpers of
# the same name collide, and only this first build would find out.)
option(BENCH_PRECOMPILED_HEADERS "Precompile Qt's headers for the programs' libraries (fast first build)" OFF)

# bench_precompiled_headers(TARGET HEADER...): the HEADERs (Qt's and the
# standard library's, never our own) precompiled for TARGET's sources.
function(bench_precompiled_headers target)
    if(BENCH_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()
