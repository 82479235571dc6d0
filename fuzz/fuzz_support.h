#pragma once

// Helpers shared by the fuzz targets.

#include <QByteArrayView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Stops the run with a readable reason, so libFuzzer saves the input.
inline void require(bool condition, const char* invariant) {
    if (condition)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

// Cuts `stream` into pieces of the given lengths in turn; one piece when there are none.
inline std::vector<QByteArrayView> cut_into_pieces(QByteArrayView stream,
                                                   const std::vector<qsizetype>& lengths) {
    if (lengths.empty())
        return {stream};
    std::vector<QByteArrayView> pieces;
    for (std::size_t i = 0; !stream.isEmpty(); ++i) {
        const qsizetype length = std::min(lengths[i % lengths.size()], stream.size());
        pieces.push_back(stream.first(length));
        stream = stream.sliced(length);
    }
    return pieces;
}
