#pragma once

// The ground-truth file: one JSON line per record, flushed at once so that
// a reader following the file sees every fate as soon as it is known.

#include "truth_record.h"

#include <cstdio>
#include <string>

namespace lora_sim {

class TruthWriter {
public:
    // Throws std::runtime_error when the file can't be created.
    explicit TruthWriter(const std::string& path);
    ~TruthWriter();
    TruthWriter(const TruthWriter&) = delete;
    TruthWriter& operator=(const TruthWriter&) = delete;

    void write(const TruthRecord& record);

private:
    std::FILE* _file;
};

} // namespace lora_sim
