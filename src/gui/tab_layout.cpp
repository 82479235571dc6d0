/*
 * Builds widgets and rows for tabs from fixed gaps and margins, leaving it to the caller to fill
 * the page and to add a returned row to a layout.
 */
#include "tab_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int LABEL_GAP = 6;
constexpr int FIELD_GAP = 16;
} // namespace

ScrollingPage make_scrolling_page(QWidget* tab) {
    auto* outer = new QVBoxLayout(tab);
    // No margin out here, so the scroll area reaches the tab's edges; the 10-pixel margin belongs
    // to the content and scrolls with it.
    outer->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(tab);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    outer->addWidget(area);

    auto* content = new QWidget(area);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    // The content is handed to the area once it is built, by the caller's
    // own setWidget: resizable areas size to the content they are given.
    return {area, content, layout};
}

void add_labelled_field(QHBoxLayout* row, const QString& label, QWidget* field) {
    row->addWidget(new QLabel(label, field->parentWidget()));
    row->addSpacing(LABEL_GAP);
    row->addWidget(field);
    // Adds 22 pixels before the next label, against 6 between a label and its own field, so each
    // pair reads as one.
    row->addSpacing(LABEL_GAP + FIELD_GAP);
}

int text_width(const QWidget* widget, int characters) {
    return widget->fontMetrics().horizontalAdvance(QString(characters, QLatin1Char('0')));
}

QLabel* make_grey_line(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(GREY_STYLE);
    label->setWordWrap(true);
    return label;
}

QLayout* wrapped_row(QLabel* label, int width) {
    label->setWordWrap(true);
    label->setMaximumWidth(width);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // The label takes the spare width up to its maximum; the stretch takes what is left, which
    // keeps the label at the row's start.
    row->addWidget(label, 1);
    row->addStretch(0);
    return row;
}
