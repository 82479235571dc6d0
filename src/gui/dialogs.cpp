/*
 * Answers the program's modal questions with real Qt boxes, through one replaceable object reached
 * by dialogs(). The object sits in a function-local static, so it is made on first use, and
 * install_dialogs swaps it and gives the old one to the caller to own. A null replacement becomes
 * a fresh Qt object, so the slot stays filled and dialogs() can dereference it unchecked.
 */
#include "dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

class QtDialogs final : public Dialogs {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::information(parent, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::warning(parent, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::critical(parent, title, text);
    }
    int choose(QWidget* parent, const QString& title, const QString& text,
               const QStringList& choices) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        // Kept in the order of the choices: a button's position is its choice's index, even when
        // two choices share a text.
        QList<QAbstractButton*> buttons;
        for (const QString& choice : choices)
            buttons.push_back(box.addButton(choice, QMessageBox::AcceptRole));
        box.exec();
        return int(buttons.indexOf(box.clickedButton()));
    }
    QString open_file(QWidget* parent, const QString& title) override {
        return QFileDialog::getOpenFileName(parent, title);
    }
    QString existing_directory(QWidget* parent, const QString& title,
                               const QString& start_dir) override {
        return QFileDialog::getExistingDirectory(parent, title, start_dir);
    }
    QString save_file(QWidget* parent, const QString& title, const QString& filter,
                      const QString& default_suffix) override {
        // The static getSaveFileName takes no default suffix, so this needs a dialog object. With
        // the suffix "html", a typed "run" comes back as "run.html".
        QFileDialog dialog(parent, title, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(default_suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().constFirst();
    }
};

std::unique_ptr<Dialogs>& current() {
    static std::unique_ptr<Dialogs> instance = std::make_unique<QtDialogs>();
    return instance;
}

} // namespace

Dialogs& dialogs() {
    return *current();
}

// A reference taken from dialogs() before the swap stays valid only while the returned pointer is
// kept.
std::unique_ptr<Dialogs> install_dialogs(std::unique_ptr<Dialogs> replacement) {
    if (!replacement)
        replacement = std::make_unique<QtDialogs>();
    return std::exchange(current(), std::move(replacement));
}
