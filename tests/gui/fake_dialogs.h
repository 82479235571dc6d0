#pragma once

// Stands in for every modal box and file dialog during a test: records what
// would have been shown and answers file dialogs with scripted paths.

#include "dialogs.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class FakeDialogs : public Dialogs {
public:
    struct Box {
        QString kind; // "information", "warning", "error" or "choice"
        QString title;
        QString text;
        QStringList choices = {};
    };

    std::vector<Box> boxes;
    QStringList file_dialog_titles;

    // The answer to the next questions: the index of a choice, -1 for none.
    int choice_answer = -1;
    // Answers for the next file dialogs; an empty string means "Cancel".
    QString open_file_answer;
    QString directory_answer;
    QString save_file_answer;
    QString last_save_filter;
    QString last_save_suffix;

    void information(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("information"), title, text});
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("warning"), title, text});
    }
    void error(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("error"), title, text});
    }
    int choose(QWidget*, const QString& title, const QString& text,
               const QStringList& choices) override {
        boxes.push_back({QStringLiteral("choice"), title, text, choices});
        return choice_answer;
    }
    QString open_file(QWidget*, const QString& title) override {
        file_dialog_titles << title;
        return open_file_answer;
    }
    QString existing_directory(QWidget*, const QString& title, const QString&) override {
        file_dialog_titles << title;
        return directory_answer;
    }
    QString save_file(QWidget*, const QString& title, const QString& filter,
                      const QString& default_suffix) override {
        file_dialog_titles << title;
        last_save_filter = filter;
        last_save_suffix = default_suffix;
        return save_file_answer;
    }

    const Box* last_box() const { return boxes.empty() ? nullptr : &boxes.back(); }
};

// Installs a FakeDialogs for the lifetime of the guard.
class ScopedFakeDialogs {
public:
    ScopedFakeDialogs() {
        auto fake = std::make_unique<FakeDialogs>();
        _fake = fake.get();
        _previous = install_dialogs(std::move(fake));
    }
    ~ScopedFakeDialogs() { install_dialogs(std::move(_previous)); }
    ScopedFakeDialogs(const ScopedFakeDialogs&) = delete;
    ScopedFakeDialogs& operator=(const ScopedFakeDialogs&) = delete;

    FakeDialogs* operator->() const { return _fake; }
    FakeDialogs& operator*() const { return *_fake; }

private:
    FakeDialogs* _fake;
    std::unique_ptr<Dialogs> _previous;
};
