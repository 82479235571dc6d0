#pragma once

// What became of every packet along the run: per stretch of the sequence, the
// share received intact (green), damaged (orange) and lost (red), stacked.
// Where a stretch lost or damaged anything at all it shows, however small
// its share: a single lost packet among thousands is what the user looks for.

#include "timeline_chart.h"

#include <QColor>

class FateChart : public TimelineChart {
    Q_OBJECT
public:
    inline static const QColor OK_COLOUR{0x2e, 0xa0, 0x5a};
    inline static const QColor DAMAGED_COLOUR{0xe6, 0x7e, 0x22};
    inline static const QColor LOST_COLOUR{0xc0, 0x39, 0x2b};

    struct Totals {
        std::int64_t ok = 0;
        std::int64_t damaged = 0;
        std::int64_t lost = 0;
    };

    explicit FateChart(QWidget* parent = nullptr);

    // The packets the chart shows, by fate.
    Totals totals() const;

protected:
    void draw_data(QPainter& painter, const QRectF& plot) override;
    std::vector<LegendEntry> legend() const override;
    QStringList y_labels() const override;
};
