#pragma once

// Texts the link library keeps as they happen (a transfer's verdict reasons, a
// run's end message, the Debug Log's notes, a device's loss) and writes later
// into reports, CSV and JSON. They are kept in English, as the command line
// reads them; the window translates each when it shows it, by matching it
// against the templates here (each %n stands for an argument).
//
// Every template lives here, so that one list is what the window can translate
// and what lupdate extracts (context STORED_TEXT_CONTEXT). A new stored text
// gets its template here and its translation in translations/*.ts.

#include <QString>
#include <QtGlobal>

#include <functional>
#include <span>

inline constexpr char STORED_TEXT_CONTEXT[] = "StoredText";

namespace stored {

// ---- A file transfer's verdict and its reasons ----
inline constexpr char TRANSFER_OK[] =
    QT_TRANSLATE_NOOP("StoredText", "✅ Complete and correct (MD5 matches, no packets lost)");
inline constexpr char TRANSFER_INCOMPLETE[] =
    QT_TRANSLATE_NOOP("StoredText", "⚠️ File incomplete: %1");
inline constexpr char SEE_DEBUG_LOG[] =
    QT_TRANSLATE_NOOP("StoredText", "%1  -> check the Debug Log tab for details");
inline constexpr char OR_SEND_SLOWER[] = QT_TRANSLATE_NOOP(
    "StoredText", "%1, or retry with a smaller chunk size or a longer send interval");
inline constexpr char RECEIVED_SO_FAR[] =
    QT_TRANSLATE_NOOP("StoredText", "received %1/%2 bytes in %3 of %4 packets");
inline constexpr char ENDED_AFTER_PACKETS[] =
    QT_TRANSLATE_NOOP("StoredText", "%1 after %2 of %3 packets (%4)");
inline constexpr char SENDING_STOPPED[] = QT_TRANSLATE_NOOP("StoredText", "Sending stopped");
inline constexpr char END_NEVER_ARRIVED[] =
    QT_TRANSLATE_NOOP("StoredText", "END never arrived (%1)");
inline constexpr char ENDED_BEFORE_END[] = QT_TRANSLATE_NOOP("StoredText", "%1 before END (%2)");
inline constexpr char PACKETS_LOST[] = QT_TRANSLATE_NOOP("StoredText", "%1 packet(s) lost");
inline constexpr char PACKETS_DAMAGED[] =
    QT_TRANSLATE_NOOP("StoredText", "%1 packet(s) damaged (CRC error)");
inline constexpr char MD5_MISMATCH[] =
    QT_TRANSLATE_NOOP("StoredText", "MD5 mismatch (the content differs from the file sent)");
inline constexpr char META_NEVER_ARRIVED[] = QT_TRANSLATE_NOOP("StoredText", "META never arrived");

// ---- How a run ended ----
inline constexpr char STOPPED_BY_USER[] = QT_TRANSLATE_NOOP("StoredText", "Stopped by the user");
inline constexpr char ROLE_DEVICE_LOST[] =
    QT_TRANSLATE_NOOP("StoredText", "the %1 device %2 was lost (%3)");
inline constexpr char ROLE_DEVICE_CLOSED[] =
    QT_TRANSLATE_NOOP("StoredText", "the %1 device %2 was closed");
inline constexpr char RX_DEVICE_NOT_OPEN[] =
    QT_TRANSLATE_NOOP("StoredText", "the RX device %1 is not open");
inline constexpr char SEND_FAILED[] = QT_TRANSLATE_NOOP("StoredText", "Send failed: %1");
inline constexpr char UNKNOWN_ERROR[] = QT_TRANSLATE_NOOP("StoredText", "unknown error");
inline constexpr char DEVICE_LABEL[] = QT_TRANSLATE_NOOP("StoredText", "%1 device %2");
inline constexpr char DEVICE_WAS_LOST[] = QT_TRANSLATE_NOOP("StoredText", "%1 was lost: %2");
inline constexpr char DEVICE_WAS_CLOSED[] = QT_TRANSLATE_NOOP("StoredText", "%1 was closed");
inline constexpr char NO_DEVICE_OPEN[] = QT_TRANSLATE_NOOP("StoredText", "No %1 device is open");
inline constexpr char DEVICE_NOT_OPEN[] = QT_TRANSLATE_NOOP("StoredText", "%1 is not open");
inline constexpr char STILL_ARRIVING[] =
    QT_TRANSLATE_NOOP("StoredText", "Bytes were still arriving %1 s after the last packet");
inline constexpr char STILL_RECEIVING[] = QT_TRANSLATE_NOOP(
    "StoredText", "The RX device is still receiving: %1 bytes in %2 s. They may be an earlier "
                  "run's packets still on the air.");
inline constexpr char STILL_RECEIVING_LAST[] = QT_TRANSLATE_NOOP(
    "StoredText", "The RX device is still receiving: %1 bytes in %2 s, the last %3 ms ago. They "
                  "may be an earlier run's packets still on the air.");

// ---- Why a device went away (the serial port's words) ----
inline constexpr char DEVICE_HUNG_UP[] = QT_TRANSLATE_NOOP("StoredText", "device hung up");
inline constexpr char DEVICE_ERROR[] = QT_TRANSLATE_NOOP("StoredText", "device error");
inline constexpr char CLOSED[] = QT_TRANSLATE_NOOP("StoredText", "closed");
inline constexpr char CLOSED_DURING_WRITE[] =
    QT_TRANSLATE_NOOP("StoredText", "%1 was closed during the write");
inline constexpr char WRITE_TIMED_OUT[] =
    QT_TRANSLATE_NOOP("StoredText", "write timed out after %1 s");

// ---- The Debug Log's notes ----
inline constexpr char NOTE_MISMATCH[] = QT_TRANSLATE_NOOP("StoredText", "CRC or content mismatch");
inline constexpr char NOTE_OUT_OF_ORDER[] =
    QT_TRANSLATE_NOOP("StoredText", "out of order: packet %1");
inline constexpr char NOTE_DUPLICATE[] = QT_TRANSLATE_NOOP("StoredText", "duplicate of packet %1");
inline constexpr char NOTE_AMBIGUOUS[] =
    QT_TRANSLATE_NOOP("StoredText", "ambiguous: fits more than one packet, credited to none");
inline constexpr char NOTE_STALE[] =
    QT_TRANSLATE_NOOP("StoredText", "stale: matches no packet of this run");
inline constexpr char NOTE_DAMAGED[] = QT_TRANSLATE_NOOP("StoredText", "damaged: packet %1");
inline constexpr char NOTE_NOISE[] = QT_TRANSLATE_NOOP("StoredText", "noise: no packet");
inline constexpr char NOTE_LOST[] =
    QT_TRANSLATE_NOOP("StoredText", "lost: packet %1 never arrived");
// The packet's type (FILE-DATA) is the protocol's name and stays as it is.
inline constexpr char NOTE_FILE_DAMAGED[] =
    QT_TRANSLATE_NOOP("StoredText", "%1 damaged (CRC error)");

// ---- Files read and written ----
inline constexpr char FILE_TOO_BIG[] = QT_TRANSLATE_NOOP(
    "StoredText", "%1 has %2 bytes, %3 DATA packets of %4 bytes; one transfer "
                  "carries at most %5 DATA packets (%6 bytes at this chunk size)");
inline constexpr char CHOOSE_LARGER_CHUNK[] =
    QT_TRANSLATE_NOOP("StoredText", "%1. Choose a chunk size of at least %2 bytes.");
inline constexpr char SPLIT_THE_FILE[] =
    QT_TRANSLATE_NOOP("StoredText", "%1. Split the file into parts of at most %2 bytes.");
inline constexpr char FILE_GREW[] =
    QT_TRANSLATE_NOOP("StoredText", "%1 grew while being sent and no longer fits one transfer");
inline constexpr char CANNOT_READ[] = QT_TRANSLATE_NOOP("StoredText", "Cannot read %1: %2");
inline constexpr char CANNOT_WRITE[] = QT_TRANSLATE_NOOP("StoredText", "Cannot write %1: %2");
inline constexpr char CANNOT_CREATE_FOLDER[] =
    QT_TRANSLATE_NOOP("StoredText", "Cannot create save folder %1: %2");
inline constexpr char CANNOT_OPEN_FOLDER[] =
    QT_TRANSLATE_NOOP("StoredText", "Cannot open save folder %1: %2");
inline constexpr char SAVE_FOLDER_REPLACED[] = QT_TRANSLATE_NOOP(
    "StoredText", "Cannot write into save folder %1: it was replaced during the transfer");
inline constexpr char BROKEN_LINK[] =
    QT_TRANSLATE_NOOP("StoredText", "it is a broken link (to %1, which does not exist)");
inline constexpr char NO_TEMPORARY_NAME[] =
    QT_TRANSLATE_NOOP("StoredText", "no free temporary name");
inline constexpr char NO_FREE_NAME[] = QT_TRANSLATE_NOOP("StoredText", "no free name left for it");
inline constexpr char CANNOT_RENAME[] = QT_TRANSLATE_NOOP("StoredText", "cannot rename");
inline constexpr char FILE_REPLACED[] =
    QT_TRANSLATE_NOOP("StoredText", "the file being written was replaced by something else");

} // namespace stored

// The text of a template as stored: the English as written.
inline QString stored_text(const char* text) {
    return QString::fromUtf8(text);
}

// Every template above.
std::span<const char* const> stored_text_templates();

// How a text built of stored texts reads: the English as stored (the default),
// or the window's language. Takes a whole stored text, a template included,
// and gives it back as it is to be read.
using StoredTextReader = std::function<QString(const QString&)>;
QString as_stored(const QString& text);
