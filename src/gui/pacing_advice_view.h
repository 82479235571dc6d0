#pragma once

// What the air settings say about a run before it starts: the time on air of
// one packet, the smallest interval the air keeps up with, and, in orange, a
// warning when the interval chosen is below it. The Packet Test and File
// Transfer tabs each show one, following their settings as they change. The
// prediction runs off the UI thread (see BackgroundJob).

#include "air_settings.h"
#include "baud_rate.h"
#include "link_advice.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class BackgroundJob;
class MainWindow;
class QLabel;

// The TX baud rate the window's advice assumes (advice_tx_baud): the open TX
// device's, else the rate set on the TX panel. Its UART paces the packets too.
int tx_device_baud(const MainWindow* app);
// Calls `update` whenever what tx_device_baud reads may have changed: a panel's
// baud rate or role (opening and closing come with the window's devices_changed).
void follow_tx_baud(const MainWindow* app, QObject* context, const std::function<void()>& update);

class PacingAdviceView : public QWidget {
    Q_OBJECT
public:
    inline static const QString WARNING_STYLE = QStringLiteral("color: #d35400;");

    // Lines wrap at `wrap_width` at most.
    explicit PacingAdviceView(int wrap_width, QWidget* parent = nullptr);

    // The advice for `run` with the modules set up as `air`; `what` names one
    // packet ("4-byte packet"). Nothing is recomputed when nothing changed.
    void show_for(const AirSettings& air, const PacingQuestion& run, const QString& what);
    // For settings that can't be read: says only `why`.
    void show_unreadable(const QString& why);

    // The advice shown, once computed; nothing while the air settings are unknown.
    const std::optional<PacingAdvice>& advice() const { return _advice; }
    // True until the advice for the latest settings is shown.
    bool busy() const;

    // For tests.
    QLabel* advice_label() const { return _advice_label; }
    QLabel* warning_label() const { return _warning_label; }

private:
    void _show(const AirSettings& air, const std::optional<PacingAdvice>& advice,
               const PacingQuestion& run, const QString& what);

    BackgroundJob* _job = nullptr;
    QString _shown_for; // what the advice on show (or on its way) was asked for
    std::optional<PacingAdvice> _advice;
    QLabel* _advice_label = nullptr;
    QLabel* _warning_label = nullptr;
};
