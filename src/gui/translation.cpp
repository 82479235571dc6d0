#include "translation.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

namespace {
const QString ENGLISH = QStringLiteral("en");
const QString CHINESE = QStringLiteral("zh_TW");

// The translation install_translation put in, if any.
QPointer<QTranslator>& installed() {
    static QPointer<QTranslator> translator;
    return translator;
}

QString shipped_or_empty(QString name) {
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    for (const QString& language : shipped_languages()) {
        if (name.compare(language, Qt::CaseInsensitive) == 0)
            return language;
    }
    return {};
}
} // namespace

QStringList shipped_languages() {
    return {ENGLISH, CHINESE};
}

QString language_for_locale(const QLocale& locale) {
    return locale.language() == QLocale::Chinese ? CHINESE : ENGLISH;
}

QString chosen_language() {
    const QString asked =
        shipped_or_empty(QString::fromLocal8Bit(qgetenv(LANGUAGE_VARIABLE)).trimmed());
    return asked.isEmpty() ? language_for_locale(QLocale::system()) : asked;
}

bool install_translation(QCoreApplication& app, const QString& language) {
    remove_translation();
    // Owned by the application, so it lives as long as the texts it translates.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/i18n/bench_%1.qm").arg(language))) {
        delete translator;
        return false;
    }
    installed() = translator;
    return QCoreApplication::installTranslator(translator);
}

void remove_translation() {
    if (QTranslator* translator = installed()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

SourceTextsScope::SourceTextsScope() {
    if (QTranslator* translator = installed())
        _removed = QCoreApplication::removeTranslator(translator);
}

SourceTextsScope::~SourceTextsScope() {
    if (QTranslator* translator = installed(); translator && _removed)
        QCoreApplication::installTranslator(translator);
}
