#pragma once

// What the tabs' pacing advice must say, worded by the link library itself:
// the tabs only pick the question and show the answer.

#include "air_settings.h"
#include "link_advice.h"

#include <QString>

#include <optional>

inline AirSettings air_of(const QString& preset) {
    return preset.isEmpty() ? AirSettings::unknown() : *AirSettings::from_preset(preset);
}

// The advice without its warning, which the tabs show on a line of their own.
inline QString advice_without_warning(const AirSettings& air, const PacingQuestion& run,
                                      const QString& what) {
    const std::optional<PacingAdvice> advice =
        air.known() ? std::optional(advise_pacing(*air.lora, ModuleModel{}, run)) : std::nullopt;
    QString text = pacing_advice_text(air, advice, run, what);
    const QString warning = advice ? pacing_warning(*advice, run) : QString();
    if (!warning.isEmpty())
        text.chop(warning.size() + 1);
    return text;
}
