#include "packet_test_tab.h"

PacketTestTab::PacketTestTab(QWidget* parent, MainWindow* app) : QWidget(parent), _app(app) {}

void PacketTestTab::handle_incoming(PortPanel*, const QByteArray&) {}
