#include "file_transfer_tab.h"

FileTransferTab::FileTransferTab(QWidget* parent, MainWindow* app) : QWidget(parent), _app(app) {}

void FileTransferTab::handle_incoming(PortPanel*, const QByteArray&) {}
