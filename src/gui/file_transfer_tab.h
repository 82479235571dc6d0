#pragma once

#include "incoming_handler.h"

#include <QWidget>

class MainWindow;

class FileTransferTab : public QWidget, public IncomingHandler {
    Q_OBJECT
public:
    FileTransferTab(QWidget* parent, MainWindow* app);
    void handle_incoming(PortPanel* panel, const QByteArray& data) override;

private:
    MainWindow* _app;
};
