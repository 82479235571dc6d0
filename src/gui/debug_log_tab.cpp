#include "debug_log_tab.h"

DebugLogTab::DebugLogTab(QWidget* parent, MainWindow* app) : QWidget(parent), _app(app) {}

void DebugLogTab::refresh(bool) {}
