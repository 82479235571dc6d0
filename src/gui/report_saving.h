#pragma once

// "Save Report..." in every tab that has one.

#include <QString>

#include <functional>

class QWidget;

// Asks where to save, writes the HTML that `html` makes there, and says in a box
// whether that worked. Nothing is made when the user cancels.
void save_report_as(QWidget* parent, const QString& dialog_title,
                    const std::function<QString()>& html);
