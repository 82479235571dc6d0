#pragma once

// The languages the window ships in (English and Traditional Chinese) and the
// choice between them: the LORA_BENCH_LANG environment variable when it names
// one, otherwise the system's languages.

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

inline constexpr char LANGUAGE_VARIABLE[] = "LORA_BENCH_LANG";

// The shipped languages, as their translation files name them.
QStringList shipped_languages();

// The shipped language for a locale: Traditional Chinese for any Chinese,
// English for everything else.
QString language_for_locale(const QLocale& locale);

// LORA_BENCH_LANG when it names a shipped language (its letter case and an
// "_" or "-" don't matter), else the language of the system's locale.
QString chosen_language();

// Installs the translation of `language` into the application in place of the
// one installed before; false when it can't be loaded, and the window then
// shows the texts as written in the source.
bool install_translation(QCoreApplication& app, const QString& language);
// Takes the installed translation out: the texts read as written in the source.
void remove_translation();

// A text the link library stored in English as it happened (see stored_text.h),
// as the window shows it: matched against the stored templates, translated,
// its arguments shown the same way (a reason inside a verdict, a device inside
// an end message). A text of no template stays as it is.
QString shown_text(const QString& stored);

// While one lives, on the window's thread, every text reads as written in the
// source: what the window writes for others to read (its reports) is English
// whatever language the window speaks, as the command line's is.
class SourceTextsScope {
public:
    SourceTextsScope();
    ~SourceTextsScope();
    SourceTextsScope(const SourceTextsScope&) = delete;
    SourceTextsScope& operator=(const SourceTextsScope&) = delete;

private:
    bool _removed = false;
};
