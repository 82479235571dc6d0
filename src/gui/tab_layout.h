#pragma once

// Layout pieces every tab builds the same way.

class QHBoxLayout;
class QScrollArea;
class QString;
class QVBoxLayout;
class QWidget;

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
