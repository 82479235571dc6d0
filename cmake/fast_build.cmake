# A first build in a few minutes on a small machine: with BENCH_PRECOMPILED_HEADERS
# each library of the programs parses Qt's headers once, into a precompiled
# header, instead of again for every source file. scripts/run.sh turns it on
# for the tree it makes from nothing. It stays off otherwise because ccache
# caches nothing compiled over a precompiled header unless told to be sloppy
# about it, and a working tree rebuilds mostly from ccache.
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
