#pragma once

// How much a run's counts prove. A success rate measured over a few dozen
// packets says little about the link: the same link gives 87 % in one run and
// 100 % in the next. Every rate the bench shows therefore comes with the range
// the link's true rate lies in at a stated confidence (the Wilson score
// interval, which stays inside 0..1 and behaves at 0 and at every packet
// through), a run without losses states the loss it rules out, and a pass/fail
// bar is judged on the range rather than on the rate: pass, fail, or undecided
// when the run was too short to tell. A sequential test stops a run as soon as
// its counts decide, with stated error rates.

#include <QString>

#include <cstdint>

// The confidence every rate is shown at.
inline constexpr double DEFAULT_CONFIDENCE = 0.95;

// The value below which a standard normal variable falls with probability `p`
// (0 < p < 1).
double normal_quantile(double p);

// A range of proportions, as fractions 0..1.
struct ProportionInterval {
    double low = 0.0;
    double high = 1.0;
};

// The Wilson score interval for `successes` out of `trials` at two-sided
// `confidence`; 0..1 when there were no trials.
ProportionInterval wilson_interval(std::int64_t successes, std::int64_t trials,
                                   double confidence = DEFAULT_CONFIDENCE);

// With no loss among `trials`, the loss share it rules out at `confidence`
// (one-sided, exact): a link losing more than this would have lost at least one
// of that many packets with probability `confidence`. 1 - (1 - C)^(1/n), so
// 100 packets prove a loss below 2.95 %; 1 with no trials.
double zero_loss_bound(std::int64_t trials, double confidence = DEFAULT_CONFIDENCE);

// The packets that would have to pass without a loss to prove a loss below
// `loss_share` at `confidence`.
std::int64_t packets_to_prove(double loss_share, double confidence = DEFAULT_CONFIDENCE);

enum class Verdict { pass, fail, undecided };

// A bar on the success rate judged on the Wilson interval: pass when its lower
// bound reaches `min_fraction`, fail when its upper bound is below it.
Verdict judge_min_success(std::int64_t successes, std::int64_t trials, double min_fraction,
                          double confidence = DEFAULT_CONFIDENCE);

// Wald's sequential probability ratio test of a success-rate bar: it tells a
// link losing at most half the allowed share from one losing twice it, each
// with error rate at most `error_rate` (bounds 1/alpha and beta, for which
// Wald's inequalities guarantee it), and decides on the counts of packets
// whose fate is known. Links in
// between may go either way. The bar must be below 100 %.
class SequentialTest {
public:
    SequentialTest(double min_fraction, double error_rate);

    // The decision the counts reach, undecided while the likelihood ratio lies
    // between the bounds.
    Verdict decide(std::int64_t delivered, std::int64_t failed) const;

    double pass_loss() const { return _pass_loss; } // loss share the pass hypothesis has
    double fail_loss() const { return _fail_loss; } // and the fail one
    double error_rate() const { return _error_rate; }

private:
    double _pass_loss;
    double _fail_loss;
    double _error_rate;
    double _per_loss;      // log likelihood ratio (fail over pass) a lost packet adds
    double _per_delivered; // and a delivered one
    double _upper;         // at or above: fail
    double _lower;         // at or below: pass
};

// "93.3 % (86.7–97.0 % at 95 %)", or with no failures "100.0 % (0 lost of 100:
// loss below 3.0 % at 95 %)"; "–" with nothing sent.
QString rate_with_confidence(std::int64_t successes, std::int64_t trials,
                             double confidence = DEFAULT_CONFIDENCE);
// "86.7–97.0 % at 95 %", or "0 lost of 100: loss below 3.0 % at 95 %".
QString confidence_text(std::int64_t successes, std::int64_t trials,
                        double confidence = DEFAULT_CONFIDENCE);
// "95 %", "99.9 %".
QString confidence_words(double confidence);
QString verdict_word(Verdict verdict); // "pass", "fail", "undecided"
