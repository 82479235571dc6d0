/*
 * Gathers stored-text templates into one array, lends it out as a span and supplies the reader
 * that leaves texts in English.
 */
#include "stored_text.h"

namespace {
using namespace stored;
const char* const TEMPLATES[] = {
    TRANSFER_OK,         TRANSFER_INCOMPLETE, SEE_DEBUG_LOG,     OR_SEND_SLOWER,
    RECEIVED_SO_FAR,     ENDED_AFTER_PACKETS, SENDING_STOPPED,   END_NEVER_ARRIVED,
    ENDED_BEFORE_END,    PACKETS_LOST,        PACKETS_DAMAGED,   MD5_MISMATCH,
    META_NEVER_ARRIVED,  STOPPED_BY_USER,     ROLE_DEVICE_LOST,  ROLE_DEVICE_CLOSED,
    RX_DEVICE_NOT_OPEN,  SEND_FAILED,         UNKNOWN_ERROR,     DEVICE_LABEL,
    DEVICE_WAS_LOST,     DEVICE_WAS_CLOSED,   NO_DEVICE_OPEN,    DEVICE_NOT_OPEN,
    STILL_ARRIVING,      DEVICE_HUNG_UP,      DEVICE_ERROR,      CLOSED,
    CLOSED_DURING_WRITE, WRITE_TIMED_OUT,     NOTE_MISMATCH,     NOTE_OUT_OF_ORDER,
    NOTE_DUPLICATE,      NOTE_AMBIGUOUS,      NOTE_STALE,        NOTE_DAMAGED,
    NOTE_NOISE,          NOTE_LOST,           NOTE_FILE_DAMAGED,
};
} // namespace

// The span copies nothing: it views an array that lives as long as the program, so callers may
// keep it.
std::span<const char* const> stored_text_templates() {
    return TEMPLATES;
}

// Matches the StoredTextReader signature, so it can be passed as one.
QString as_stored(const QString& text) {
    return text;
}
