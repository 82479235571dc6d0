#pragma once

// The RSSI of the frames the packets came in, along the run: per stretch of the
// sequence, the band from the weakest to the strongest frame and a line through
// the mean, with the receiver's sensitivity dashed and the stretches that lost
// packets marked in red above the plot. Losses under a band near the dashed
// line point at a weak signal; under a strong one, at the sending rate or
// interference.

#include "timeline_chart.h"

#include <QColor>

#include <optional>

class RssiChart : public TimelineChart {
    Q_OBJECT
public:
    inline static const QColor BAND_COLOUR{0xc9, 0xe3, 0xc4};
    inline static const QColor MEAN_COLOUR{0x2e, 0x7d, 0x32};
    inline static const QColor LOST_COLOUR{0xc6, 0x28, 0x28};
    inline static const QColor SENSITIVITY_COLOUR{0x75, 0x75, 0x75};

    explicit RssiChart(QWidget* parent = nullptr);

    // The weakest signal the receiver decodes at the run's air settings, when known.
    void set_sensitivity(std::optional<double> dbm);

    // The vertical axis in dBm: whole tens around every RSSI shown and the
    // sensitivity, at least 20 dB tall.
    struct Axis {
        double bottom_dbm = 0.0;
        double top_dbm = 0.0;
    };
    Axis axis() const;

protected:
    void draw_data(QPainter& painter, const QRectF& plot) override;
    std::vector<LegendEntry> legend() const override;
    QStringList y_labels() const override;
    bool has_data() const override;

private:
    std::optional<double> _sensitivity_dbm;
};
