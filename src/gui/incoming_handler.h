#pragma once

#include <QByteArray>

class PortPanel;

// A tab that wants the bytes read on the devices. The main window hands every
// received chunk, on the UI thread and in arrival order, to each handler in
// turn; each decides by itself whether the chunk concerns it.
class IncomingHandler {
public:
    virtual ~IncomingHandler() = default;
    virtual void handle_incoming(PortPanel* panel, const QByteArray& data) = 0;
};
