#pragma once

// One-way latency along the run: per stretch of the sequence, the band from
// the fastest to the slowest packet received intact and a line through the
// mean. A latency that climbs along the run is a buffer filling up.

#include "timeline_chart.h"

#include <QColor>

class LatencyChart : public TimelineChart {
    Q_OBJECT
public:
    inline static const QColor BAND_COLOUR{0xb7, 0xd4, 0xf0};
    inline static const QColor MEAN_COLOUR{0x1f, 0x5f, 0x9e};

    explicit LatencyChart(QWidget* parent = nullptr);

    // The top of the vertical axis, in milliseconds: a round number above every latency shown.
    double axis_max_ms() const;

protected:
    void draw_data(QPainter& painter, const QRectF& plot) override;
    std::vector<LegendEntry> legend() const override;
    QStringList y_labels() const override;
    bool has_data() const override;
};
