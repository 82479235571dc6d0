/*
 * Opens the file afresh, emptying an existing one, and appends each record's line with a flush.
 */
#include "truth_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lora_sim {

TruthWriter::TruthWriter(const std::string& path) : _file(std::fopen(path.c_str(), "w")) {
    if (!_file)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

TruthWriter::~TruthWriter() {
    // Never null here: the constructor throws when the open fails, and then no destructor runs.
    std::fclose(_file);
}

void TruthWriter::write(const TruthRecord& record) {
    const QByteArray line = to_json_line(record);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), _file);
    std::fflush(_file);
}

} // namespace lora_sim
