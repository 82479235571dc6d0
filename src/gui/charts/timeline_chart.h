#pragma once

// The common ground of the Packet Test tab's charts: a run's timeline bins
// (packet_timeline.h) drawn along the packet sequence, from the first packet
// on the left to the run's last on the right. Drawing costs the same however
// long the run: bins are folded into the chart's pixel columns first.

#include "packet_timeline.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

class TimelineChart : public QWidget {
    Q_OBJECT
public:
    // Bins folded together for drawing: those that share pixel columns [x0, x1).
    struct Segment {
        double x0 = 0.0;
        double x1 = 0.0;
        TimelineBin bin;
    };

    explicit TimelineChart(const QString& title, QWidget* parent = nullptr);

    // Draws `bins` of `packets_per_bin` packets each, on an axis of `run_packets`
    // packets (more when the bins cover more). Schedules one repaint.
    void set_timeline(std::vector<TimelineBin> bins, std::int64_t packets_per_bin,
                      std::int64_t run_packets);
    void clear();

    const std::vector<TimelineBin>& bins() const { return _bins; }
    std::int64_t packets_per_bin() const { return _packets_per_bin; }
    // The packets the axis spans.
    std::int64_t axis_packets() const;

    // The words the chart draws: its title, the legend's captions, the axis'
    // name and what it says while it has no data.
    QStringList captions() const;

    QSize sizeHint() const override { return {360, 170}; }
    QSize minimumSizeHint() const override { return {220, 130}; }

protected:
    // A colour square and its caption in the legend.
    struct LegendEntry {
        QColor colour;
        QString caption;
    };

    void paintEvent(QPaintEvent* event) override;
    // The plot's data inside `plot`; the frame, title and axis are drawn already.
    virtual void draw_data(QPainter& painter, const QRectF& plot) = 0;
    // The legend at the top right, its first entry rightmost.
    virtual std::vector<LegendEntry> legend() const = 0;
    // The labels of the vertical axis, from the bottom up; none by default.
    virtual QStringList y_labels() const { return {}; }
    virtual bool has_data() const { return !_bins.empty(); }

    // The bins folded into the columns of `plot`; adjacent columns that hold
    // the same bins merge.
    std::vector<Segment> segments(const QRectF& plot) const;

    // A figure's spread in one stretch: none when no packet of it gave one.
    struct Band {
        double low = 0.0;
        double high = 0.0;
        double mean = 0.0;
    };
    // Per stretch, a band from low to high and a line through the means, broken
    // where a stretch has no band; `y_of` places a value in the plot.
    void draw_bands(QPainter& painter, const QRectF& plot,
                    const std::function<std::optional<Band>(const TimelineBin&)>& band_of,
                    const std::function<double(double)>& y_of, const QColor& band_colour,
                    const QColor& mean_colour) const;

private:
    // A colour square and its caption, ending at `right`; returns where it begins.
    static double _legend_entry(QPainter& painter, double right, double baseline,
                                const LegendEntry& entry);
    QRectF _plot_rect() const;
    void _draw_axes(QPainter& painter, const QRectF& plot);

    QString _title;
    std::vector<TimelineBin> _bins;
    std::int64_t _packets_per_bin = 1;
    std::int64_t _run_packets = 0;
};
