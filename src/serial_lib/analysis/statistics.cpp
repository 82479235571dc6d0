#include "statistics.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

// Percentages with one decimal, as every rate is shown.
QString percent(double fraction) {
    return QString::number(fraction * 100.0, 'f', 1);
}

} // namespace

double normal_quantile(double p) {
    p = std::clamp(p, 1e-300, 1.0 - 1e-16);
    // Halving on the normal distribution function: slow next to a rational
    // approximation, but exact to double precision and called a few times a run.
    const auto cdf = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    double low = -40.0;
    double high = 40.0;
    for (int i = 0; i < 200 && high - low > 1e-15; ++i) {
        const double middle = 0.5 * (low + high);
        (cdf(middle) < p ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

ProportionInterval wilson_interval(std::int64_t successes, std::int64_t trials, double confidence) {
    if (trials <= 0)
        return {};
    const double n = double(trials);
    const double p = double(std::clamp<std::int64_t>(successes, 0, trials)) / n;
    const double z = normal_quantile(0.5 + confidence / 2.0);
    const double z2 = z * z;
    const double denominator = 1.0 + z2 / n;
    const double centre = (p + z2 / (2.0 * n)) / denominator;
    const double half = z * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n)) / denominator;
    // At 0 and at n the formula touches the bound exactly; rounding must not move it.
    return {successes <= 0 ? 0.0 : std::max(0.0, centre - half),
            successes >= trials ? 1.0 : std::min(1.0, centre + half)};
}

double zero_loss_bound(std::int64_t trials, double confidence) {
    if (trials <= 0)
        return 1.0;
    return 1.0 - std::pow(1.0 - confidence, 1.0 / double(trials));
}

std::int64_t packets_to_prove(double loss_share, double confidence) {
    if (loss_share <= 0.0)
        return 0;
    if (loss_share >= 1.0)
        return 1;
    return std::int64_t(std::ceil(std::log(1.0 - confidence) / std::log(1.0 - loss_share)));
}

Verdict judge_min_success(std::int64_t successes, std::int64_t trials, double min_fraction,
                          double confidence) {
    if (trials <= 0)
        return Verdict::undecided;
    const ProportionInterval interval = wilson_interval(successes, trials, confidence);
    if (interval.low >= min_fraction)
        return Verdict::pass;
    if (interval.high < min_fraction)
        return Verdict::fail;
    return Verdict::undecided;
}

SequentialTest::SequentialTest(double min_fraction, double error_rate) : _error_rate(error_rate) {
    const double allowed = std::clamp(1.0 - min_fraction, 1e-9, 0.5);
    _pass_loss = allowed / 2.0;
    _fail_loss = std::min(2.0 * allowed, 0.999);
    _per_loss = std::log(_fail_loss / _pass_loss);
    _per_delivered = std::log((1.0 - _fail_loss) / (1.0 - _pass_loss));
    // Wald's bounds A = 1/alpha and B = beta rather than his usual approximations
    // (1-beta)/alpha and beta/(1-alpha): his inequalities alpha' <= (1-beta')/A and
    // beta' <= B(1-alpha') then hold the error rates at or below the ones stated,
    // for a few more packets.
    _upper = std::log(1.0 / error_rate);
    _lower = std::log(error_rate);
}

Verdict SequentialTest::decide(std::int64_t delivered, std::int64_t failed) const {
    const double ratio = double(failed) * _per_loss + double(delivered) * _per_delivered;
    if (ratio >= _upper)
        return Verdict::fail;
    if (ratio <= _lower)
        return Verdict::pass;
    return Verdict::undecided;
}

QString confidence_words(double confidence) {
    return QString::number(confidence * 100.0, 'g', 4) + QStringLiteral(" %");
}

QString confidence_text(std::int64_t successes, std::int64_t trials, double confidence) {
    if (trials <= 0)
        return QStringLiteral("–");
    if (successes >= trials)
        return QCoreApplication::translate("Statistics", "0 lost of %1: loss below %2 % at %3")
            .arg(trials)
            .arg(percent(zero_loss_bound(trials, confidence)), confidence_words(confidence));
    const ProportionInterval interval = wilson_interval(successes, trials, confidence);
    return QCoreApplication::translate("Statistics", "%1–%2 % at %3")
        .arg(percent(interval.low), percent(interval.high), confidence_words(confidence));
}

QString rate_with_confidence(std::int64_t successes, std::int64_t trials, double confidence) {
    if (trials <= 0)
        return QStringLiteral("–");
    return QStringLiteral("%1 % (%2)")
        .arg(percent(double(successes) / double(trials)),
             confidence_text(successes, trials, confidence));
}

QString verdict_word(Verdict verdict) {
    switch (verdict) {
    case Verdict::pass:
        return QStringLiteral("pass");
    case Verdict::fail:
        return QStringLiteral("fail");
    case Verdict::undecided:
        break;
    }
    return QStringLiteral("undecided");
}
