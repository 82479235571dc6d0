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

// Installs the translation of `language` into the application; false when it
// can't be loaded, and the window then shows the texts as written in the source.
bool install_translation(QCoreApplication& app, const QString& language);
