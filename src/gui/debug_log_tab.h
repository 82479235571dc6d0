#pragma once

#include <QWidget>

class MainWindow;

class DebugLogTab : public QWidget {
    Q_OBJECT
public:
    DebugLogTab(QWidget* parent, MainWindow* app);
    void refresh(bool force = false);

private:
    MainWindow* _app;
};
