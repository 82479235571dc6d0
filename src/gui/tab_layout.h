#pragma once

// Layout pieces every tab builds the same way.

#include <QString>

class QHBoxLayout;
class QLabel;
class QLayout;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// The grey of hints and secondary lines.
inline const QString GREY_STYLE = QStringLiteral("color: #666;");

// A tab whose parts don't fit the window's smallest height: they scroll
// rather than being squeezed over each other. Build the tab's parts into
// `content` through `layout`.
struct ScrollingPage {
    QScrollArea* area;
    QWidget* content;
    QVBoxLayout* layout;
};
ScrollingPage make_scrolling_page(QWidget* tab);

// "Label: [field]" on a row of fields, with the gap before the next one.
void add_labelled_field(QHBoxLayout* row, const QString& label, QWidget* field);

// The width of `characters` digits in the widget's font, for sizing fields.
int text_width(const QWidget* widget, int characters);

// A grey line of text that wraps.
QLabel* make_grey_line(QWidget* parent);

// The label in a row of its own, word-wrapped at most `width` wide, so lines
// keep their length rather than following the window's width. The row hands
// the label its real width when the layout asks how tall it must be; capped on
// its own, the label would be measured at the full width and lose its last lines.
QLayout* wrapped_row(QLabel* label, int width);
