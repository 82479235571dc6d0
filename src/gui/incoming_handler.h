#pragma once

#include <QByteArray>

#include <chrono>

class PortPanel;

// A tab that wants the bytes read on the devices. The main window hands every
// received chunk, on the UI thread and in arrival order, to each handler in
// turn; each decides by itself whether the chunk concerns it.
class IncomingHandler {
public:
    virtual ~IncomingHandler() = default;
    virtual void handle_incoming(PortPanel* panel, const QByteArray& data) = 0;
    // The same with when the chunk was read on its reader thread, which the UI
    // thread may take up much later; for handlers that go by the line's timing.
    virtual void handle_incoming_read_at(PortPanel* panel, const QByteArray& data,
                                         std::chrono::steady_clock::time_point read_at) {
        (void)read_at;
        handle_incoming(panel, data);
    }
};
