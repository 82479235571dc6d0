#pragma once

// Every modal box and file dialog of the window goes through this seam, so
// that tests can answer them without ever blocking on a modal loop.

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with a button per choice; returns the chosen one's index, or -1
    // when the box is closed without a choice.
    virtual int choose(QWidget* parent, const QString& title, const QString& text,
                       const QStringList& choices) = 0;

    // Each returns the chosen path, or an empty string when the user cancels.
    virtual QString open_file(QWidget* parent, const QString& title) = 0;
    virtual QString existing_directory(QWidget* parent, const QString& title,
                                       const QString& start_dir) = 0;
    virtual QString save_file(QWidget* parent, const QString& title, const QString& filter,
                              const QString& default_suffix) = 0;
};

// The dialogs in force: the real Qt boxes unless a test installed others.
Dialogs& dialogs();
// Installs `replacement` (nullptr restores the real boxes); returns the previous one.
std::unique_ptr<Dialogs> install_dialogs(std::unique_ptr<Dialogs> replacement);
