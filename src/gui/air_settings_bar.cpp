/*
 * Two rows of fields are built here and translated to an AirSettings value and back. The widgets
 * hold the only state: settings() reads them afresh on each call. A user's change of rate, region
 * or custom parameter ends in settings_changed, after any dependent fields have been brought into
 * line. show_settings goes the other way with signals blocked, so it announces nothing. The RSSI
 * fields stand apart from AirSettings and are read through rssi_byte().
 */
#include "air_settings_bar.h"

#include "air_presets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Item data of the "Custom" entry. It shares the list with the preset names, so no preset may bear
// this name.
const QString CUSTOM_KEY = QStringLiteral("custom");
// A function rather than a constant, so that the text is looked up when the bar is built; a static
// would be translated before main() could install a translator.
QString NOTE_TEXT() {
    return QCoreApplication::translate(
        "AirSettingsBar", "Set it to get pacing advice and the likely cause of losses.");
}

// Format 'g' drops trailing zeros: 125.0 shows as "125" and 62.5 as "62.5".
QString preset_label(const AirRatePreset& preset) {
    return QStringLiteral("%1 kbit/s (SF%2, BW %3 kHz)")
        .arg(preset.name)
        .arg(preset.spreading_factor)
        .arg(preset.bandwidth_khz, 0, 'g', 6);
}

// The region as the list shows it, in the window's language; the link library's
// description is the command line's.
QString region_label(const RadioRegion& region) {
    const auto mhz = [](double value) { return QString::number(value, 'g', 6); };
    // The id is split at its first dash, "EU868-g1" giving "EU868 g1". The duty cycle is a
    // fraction, so 0.01 shows as 1 %. The duty cycle is tested first, so a region that also had a
    // dwell limit would show only the former.
    if (region.duty_cycle)
        return QCoreApplication::translate("AirSettingsBar", "%1 %2 (%3–%4 MHz, %5 % duty cycle)")
            .arg(region.id.section(QLatin1Char('-'), 0, 0), region.id.section(QLatin1Char('-'), 1),
                 mhz(region.low_mhz), mhz(region.high_mhz))
            .arg(*region.duty_cycle * 100.0, 0, 'g', 3);
    if (region.dwell_limit)
        return QCoreApplication::translate("AirSettingsBar",
                                           "%1 (%2–%3 MHz, %4 ms dwell per channel)")
            .arg(region.id, mhz(region.low_mhz), mhz(region.high_mhz))
            .arg(region.dwell_limit->count());
    // With neither limit there is nothing to word here, so the library's own text stands,
    // untranslated.
    return region.description;
}

QLabel* field_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setContentsMargins(10, 0, 4, 0);
    return label;
}

// The offered bandwidth nearest to `hz`.
int bandwidth_index(double hz) {
    // Starting from 0 means the result is a valid index whatever `hz` is. The table is in kHz,
    // hence the factor of 1000, and the strict comparison leaves a tie with the earlier entry.
    int best = 0;
    for (int i = 0; i < int(std::size(LORA_BANDWIDTHS_KHZ)); ++i)
        if (std::abs(LORA_BANDWIDTHS_KHZ[i] * 1000.0 - hz) <
            std::abs(LORA_BANDWIDTHS_KHZ[best] * 1000.0 - hz))
            best = i;
    return best;
}

} // namespace

AirSettingsBar::AirSettingsBar(QWidget* parent) : QWidget(parent) {
    // Two rows, so that the bar fits a small window: the air data rate and its
    // note, then the region and the RSSI byte.
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(10, 8, 10, 0);
    rows->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    rows->addLayout(row);

    row->addWidget(new QLabel(tr("Air settings:"), this));
    row->addSpacing(6);
    _rate_field = new QComboBox(this);
    // Must stay the first entry: show_settings picks index 0 for settings that aren't known.
    _rate_field->addItem(tr("Unknown"), QString());
    for (const AirRatePreset& preset : air_rate_presets())
        _rate_field->addItem(preset_label(preset), preset.name);
    _rate_field->addItem(tr("Custom"), CUSTOM_KEY);
    _rate_field->setToolTip(
        tr("The air data rate both modules are set to (they must agree). The bench can't read it "
           "from a module in transparent mode; with it, the tabs show the time on air, the "
           "smallest safe interval and the likely cause of losses."));
    row->addWidget(_rate_field);

    _custom_fields = _build_custom_fields();
    row->addWidget(_custom_fields);
    _note = new QLabel(NOTE_TEXT(), this);
    _note->setStyleSheet(QStringLiteral("color: #666;"));
    _note->setContentsMargins(10, 0, 0, 0);
    row->addWidget(_note);
    row->addStretch(1);

    row = new QHBoxLayout;
    row->setSpacing(0);
    rows->addLayout(row);
    row->addWidget(field_label(tr("Region:"), this));
    _region_field = new QComboBox(this);
    for (const RadioRegion& region : radio_regions())
        _region_field->addItem(
            region.id == RadioRegion::none().id ? tr("None") : region_label(region), region.id);
    // Both ids must be ones find_radio_region knows, because the results are dereferenced as they
    // come.
    _region_field->setToolTip(
        tr("The band's rules the pacing advice keeps to: EU868's duty cycle per sub-band (%1) or "
           "US915's 400 ms dwell time per frame (%2). Before a run the tabs show its airtime and, "
           "with a duty cycle, its share of the hourly budget.")
            .arg(find_radio_region(u"EU868-g1")->source, find_radio_region(u"US915")->source));
    row->addWidget(_region_field);
    row->addSpacing(16);

    // The byte is set up on the module; the bench only reads it.
    _rssi_field = new QCheckBox(tr("RSSI byte after each message"), this);
    _rssi_field->setToolTip(
        tr("Tick when the RX module is set to append one RSSI byte to every message it "
           "delivers: the bench takes it off, shows each packet's RSSI, and gives the link "
           "margin over the receiver's sensitivity when the air settings are known."));
    row->addWidget(_rssi_field);
    row->addSpacing(6);
    _rssi_encoding_field = new QComboBox(this);
    // dBm = offset + scale × byte.
    _rssi_encoding_field->addItem(tr("dBm = -(256 - byte)"), QVariantList{-256.0, 1.0});
    _rssi_encoding_field->addItem(tr("dBm = -byte / 2"), QVariantList{0.0, -0.5});
    _rssi_encoding_field->addItem(tr("dBm = -byte"), QVariantList{0.0, -1.0});
    _rssi_encoding_field->addItem(tr("dBm = byte - 164"), QVariantList{-164.0, 1.0});
    _rssi_encoding_field->setToolTip(tr("How the module's byte reads as dBm."));
    // The box starts clear and toggled fires only on a change, so the starting state has to be set
    // by hand.
    _rssi_encoding_field->setEnabled(false);
    row->addWidget(_rssi_encoding_field);
    row->addStretch(1);
    connect(_rssi_field, &QCheckBox::toggled, _rssi_encoding_field, &QWidget::setEnabled);

    _custom_fields->hide();
    // Connected only now that the lists are filled: the first item added to an empty combo box
    // moves its index from -1 to 0, which would run the handler before the region field existed.
    connect(_rate_field, &QComboBox::currentIndexChanged, this, &AirSettingsBar::_on_rate_picked);
    connect(_region_field, &QComboBox::currentIndexChanged, this,
            [this] { emit settings_changed(settings()); });
}

// The encoding list keeps its choice while the box is clear, but that choice counts only when the
// box is ticked.
std::optional<RssiByteEncoding> AirSettingsBar::rssi_byte() const {
    if (!_rssi_field->isChecked())
        return std::nullopt;
    const QVariantList pair = _rssi_encoding_field->currentData().toList();
    return RssiByteEncoding{pair.value(0).toDouble(), pair.value(1).toDouble()};
}

QWidget* AirSettingsBar::_build_custom_fields() {
    auto* fields = new QWidget(this);
    auto* row = new QHBoxLayout(fields);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The four fields are all created before _show_custom runs below, as it reads and writes every
    // one of them.
    _sf_field = new QSpinBox(fields);
    _sf_field->setRange(MIN_SPREADING_FACTOR, MAX_SPREADING_FACTOR);
    _bw_field = new QComboBox(fields);
    // Shown in kHz but stored in Hz, the unit _custom_params hands on.
    for (double khz : LORA_BANDWIDTHS_KHZ)
        _bw_field->addItem(tr("%1 kHz").arg(khz, 0, 'g', 6), khz * 1000.0);
    _cr_field = new QComboBox(fields);
    // Added in order from MIN_CODING_RATE, because _show_custom computes the index as rate minus
    // that minimum. A rate of 1 shows as 4/5.
    for (int rate = MIN_CODING_RATE; rate <= MAX_CODING_RATE; ++rate)
        _cr_field->addItem(QStringLiteral("4/%1").arg(rate + 4), rate);
    _preamble_field = new QSpinBox(fields);
    // This maximum is only a start; _limit_preamble replaces it as soon as the other fields have
    // values.
    _preamble_field->setRange(MIN_PREAMBLE, MAX_PREAMBLE);

    row->addWidget(field_label(tr("SF"), fields));
    row->addWidget(_sf_field);
    row->addWidget(field_label(tr("BW"), fields));
    row->addWidget(_bw_field);
    row->addWidget(field_label(tr("CR"), fields));
    row->addWidget(_cr_field);
    row->addWidget(field_label(tr("Preamble"), fields));
    row->addWidget(_preamble_field);

    // Gives the fields a valid starting point even if no preset is ever picked. It comes before
    // the connections, and the default preset must exist.
    _show_custom(lora_params_for(*find_air_rate_preset(DEFAULT_AIR_RATE)));
    auto changed = [this] { _on_custom_field_changed(); };
    connect(_sf_field, &QSpinBox::valueChanged, this, changed);
    connect(_bw_field, &QComboBox::currentIndexChanged, this, changed);
    connect(_cr_field, &QComboBox::currentIndexChanged, this, changed);
    connect(_preamble_field, &QSpinBox::valueChanged, this, changed);
    return fields;
}

bool AirSettingsBar::_custom_picked() const {
    return _rate_field->currentData().toString() == CUSTOM_KEY;
}

// A name that matches no preset falls back to unknown, and a region id that isn't found falls back
// to none, so the caller gets a usable value in either case.
AirSettings AirSettingsBar::settings() const {
    AirSettings air = _custom_picked()
                          ? AirSettings::custom(_custom_params())
                          : AirSettings::from_preset(_rate_field->currentData().toString())
                                .value_or(AirSettings::unknown());
    air.region =
        find_radio_region(_region_field->currentData().toString()).value_or(RadioRegion::none());
    return air;
}

LoraParams AirSettingsBar::_custom_params() const {
    LoraParams params;
    params.spreading_factor = _sf_field->value();
    params.bandwidth_hz = _bw_field->currentData().toDouble();
    params.coding_rate = _cr_field->currentData().toInt();
    params.preamble_symbols = _preamble_field->value();
    return params;
}

void AirSettingsBar::_show_custom(const LoraParams& params) {
    // All four are silenced together; otherwise each setter would announce a mixture of old and
    // new parameters.
    const QSignalBlocker sf(_sf_field), bw(_bw_field), cr(_cr_field), preamble(_preamble_field);
    _sf_field->setValue(params.spreading_factor);
    _bw_field->setCurrentIndex(bandwidth_index(params.bandwidth_hz));
    // A rate outside the offered range is shown as the nearest one offered. With a minimum of 1,
    // rate 3 is index 2.
    _cr_field->setCurrentIndex(std::clamp(params.coding_rate, MIN_CODING_RATE, MAX_CODING_RATE) -
                               MIN_CODING_RATE);
    // Has to sit between the other three fields and the preamble: the limit is worked out from
    // those three, and the spin box would cut the new preamble to a maximum left over from the old
    // ones.
    _limit_preamble();
    _preamble_field->setValue(params.preamble_symbols);
}

// The preamble's upper bound follows the other fields: a frame may take only so
// long on the air (the core's bound, as on the command line).
void AirSettingsBar::_limit_preamble() {
    // Lowering the maximum can pull the current value down, and the resulting valueChanged would
    // re-enter _on_custom_field_changed. Callers that announce a change do so afterwards, with the
    // value already reduced.
    const QSignalBlocker blocker(_preamble_field);
    // Never below MIN_PREAMBLE, so the range keeps at least one value even when the airtime bound
    // would allow less.
    const int longest = std::max(MIN_PREAMBLE, longest_preamble(_custom_params(), ModuleModel{}));
    _preamble_field->setMaximum(longest);
    _preamble_field->setToolTip(
        tr("Preamble symbols: %1..%2 at these settings; a longer preamble would make a %3-byte "
           "frame take over %4 s on the air.")
            .arg(MIN_PREAMBLE)
            .arg(longest)
            .arg(ModuleModel{}.sub_packet_bytes)
            .arg(MAX_FRAME_AIRTIME.count()));
}

void AirSettingsBar::_show_choice() {
    // Under "Unknown" the custom fields are left alone and still hold the last parameters shown.
    const AirSettings shown = settings();
    // Custom starts from what was shown before it, so that a preset can be tuned.
    if (!_custom_picked() && shown.known())
        _show_custom(*shown.lora);
    _custom_fields->setVisible(_custom_picked());
    _note->setVisible(!shown.known());
}

// The fields are brought into line first, so a listener that looks at them finds them matching the
// settings it is given.
void AirSettingsBar::_on_rate_picked() {
    _show_choice();
    emit settings_changed(settings());
}

// While a preset or "Unknown" is picked these fields don't enter into settings(), so only the
// preamble limit is refreshed and nothing is announced.
void AirSettingsBar::_on_custom_field_changed() {
    _limit_preamble();
    if (_custom_picked())
        emit settings_changed(settings());
}

void AirSettingsBar::show_settings(const AirSettings& settings) {
    const QSignalBlocker blocker(_rate_field);
    const QSignalBlocker region_blocker(_region_field);
    // findData gives -1 for an id not in the list; max turns that into the first entry.
    _region_field->setCurrentIndex(std::max(0, _region_field->findData(settings.region.id)));
    int index = 0;
    if (settings.known()) {
        // Both an empty preset name and one the list lacks end up as -1, and are then shown as
        // "Custom" with their LoRa parameters.
        index = settings.preset.isEmpty() ? -1 : _rate_field->findData(settings.preset);
        if (index < 0) {
            index = _rate_field->findData(CUSTOM_KEY);
            _show_custom(*settings.lora);
        }
    }
    _rate_field->setCurrentIndex(index);
    // Called directly because the blocked signal doesn't reach _on_rate_picked.
    _show_choice();
}
