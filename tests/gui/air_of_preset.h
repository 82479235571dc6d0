#pragma once

// The air settings of a preset's name, or unknown for an empty one, as the
// tabs' advice tables give them.

#include "air_settings.h"

#include <QString>

inline AirSettings air_of(const QString& preset) {
    return preset.isEmpty() ? AirSettings::unknown() : *AirSettings::from_preset(preset);
}
