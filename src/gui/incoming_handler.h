#pragma once

#include <QByteArray>

#include <chrono>

class PortPanel;

// A tab that wants the bytes read on the devices. The main window hands every
// received chunk, on the UI thread and in arrival order, to each handler in
// turn; each decides by itself whether the chunk concerns it.
class IncomingHandler {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~IncomingHandler() = default;
    // `read_at`: when the chunk was read on its reader thread, which the UI
    // thread may take up much later; for handlers that go by the line's timing.
    virtual void handle_incoming(PortPanel* panel, const QByteArray& data,
                                 Clock::time_point read_at) = 0;
};
