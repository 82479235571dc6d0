#include "translation.h"

#include "stored_text.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>

#include <algorithm>
#include <mutex>
#include <vector>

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

// A stored template as a pattern: its literal parts as they are, each %n a
// capture, the whole text anchored.
struct StoredPattern {
    const char* source;
    QRegularExpression expression;
    QList<int> numbers;    // the %n of each capture, in order
    qsizetype literal = 0; // characters outside the %n
};

const QRegularExpression& placeholder() {
    static const QRegularExpression expression(QStringLiteral("%(\\d{1,2})"));
    return expression;
}

StoredPattern pattern_of(const char* source) {
    const QString text = QString::fromUtf8(source);
    StoredPattern pattern{source, {}, {}, 0};
    QString expression;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : placeholder().globalMatch(text)) {
        const QString literal = text.mid(from, match.capturedStart() - from);
        expression += QRegularExpression::escape(literal) + QStringLiteral("(.*?)");
        pattern.literal += literal.size();
        pattern.numbers << match.captured(1).toInt();
        from = match.capturedEnd();
    }
    expression += QRegularExpression::escape(text.mid(from));
    pattern.literal += text.size() - from;
    pattern.expression = QRegularExpression(QRegularExpression::anchoredPattern(expression),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// The most specific first: "%1 was closed during the write" before "%1 was closed".
const std::vector<StoredPattern>& stored_patterns() {
    static const std::vector<StoredPattern> patterns = [] {
        std::vector<StoredPattern> made;
        for (const char* source : stored_text_templates())
            made.push_back(pattern_of(source));
        std::stable_sort(made.begin(), made.end(),
                         [](const auto& a, const auto& b) { return a.literal > b.literal; });
        return made;
    }();
    return patterns;
}

// `text` with each %n replaced by its argument in one pass, so that an
// argument's own "%" stays as it is.
QString filled(const QString& text, const QHash<int, QString>& arguments) {
    QString result;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : placeholder().globalMatch(text)) {
        const auto argument = arguments.constFind(match.captured(1).toInt());
        if (argument == arguments.cend())
            continue;
        result += text.mid(from, match.capturedStart() - from) + *argument;
        from = match.capturedEnd();
    }
    return result + text.mid(from);
}

// Stored texts nest a few deep at most (a device in an end message in a reason in
// a verdict); the bound keeps a hostile name from recursing for long.
constexpr int MAX_NESTING = 6;

QString shown_text_at(const QString& stored, int depth) {
    if (stored.isEmpty() || depth > MAX_NESTING)
        return stored;
    for (const StoredPattern& pattern : stored_patterns()) {
        const QRegularExpressionMatch match = pattern.expression.match(stored);
        if (!match.hasMatch())
            continue;
        QHash<int, QString> arguments;
        for (qsizetype i = 0; i < pattern.numbers.size(); ++i)
            arguments.insert(pattern.numbers[i],
                             shown_text_at(match.captured(int(i) + 1), depth + 1));
        return filled(QCoreApplication::translate(STORED_TEXT_CONTEXT, pattern.source), arguments);
    }
    return stored;
}

// What shown_text gave, for the language in force when it did: the Debug Log
// asks again for every row it paints, and a match costs microseconds.
struct ShownTexts {
    std::mutex mutex;
    QHash<QString, QString> texts;
};

ShownTexts& shown_texts() {
    static ShownTexts cache;
    return cache;
}

// Bounded: notes that name a packet are each their own text.
constexpr qsizetype MAX_SHOWN_TEXTS = 4096;

// After the translators change, every text may read otherwise.
void forget_shown_texts() {
    ShownTexts& cache = shown_texts();
    std::lock_guard lock(cache.mutex);
    cache.texts.clear();
}

} // namespace

QString shown_text(const QString& stored) {
    if (stored.isEmpty())
        return stored;
    ShownTexts& cache = shown_texts();
    std::lock_guard lock(cache.mutex);
    if (const auto known = cache.texts.constFind(stored); known != cache.texts.cend())
        return *known;
    if (cache.texts.size() >= MAX_SHOWN_TEXTS)
        cache.texts.clear();
    return *cache.texts.insert(stored, shown_text_at(stored, 0));
}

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
    const bool installed_now = QCoreApplication::installTranslator(translator);
    forget_shown_texts();
    return installed_now;
}

void remove_translation() {
    if (QTranslator* translator = installed()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    forget_shown_texts();
}

SourceTextsScope::SourceTextsScope() {
    if (QTranslator* translator = installed())
        _removed = QCoreApplication::removeTranslator(translator);
    forget_shown_texts();
}

SourceTextsScope::~SourceTextsScope() {
    if (QTranslator* translator = installed(); translator && _removed)
        QCoreApplication::installTranslator(translator);
    forget_shown_texts();
}
