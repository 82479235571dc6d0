#pragma once

// The row under the device panels where the user says how the two modules are
// set up on the air: one of the air data rates the modules (and the link
// emulator) offer by name, custom LoRa parameters, or "Unknown". The bench
// can't read these from a module in transparent mode, so it predicts nothing
// until it is told.

#include "air_settings.h"
#include "signal_margin.h"

#include <optional>

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

class AirSettingsBar : public QWidget {
    Q_OBJECT
public:
    explicit AirSettingsBar(QWidget* parent = nullptr);

    // What the fields say now.
    AirSettings settings() const;
    // Shows `settings` without announcing a change.
    void show_settings(const AirSettings& settings);
    // The RX module's RSSI byte after each message, in the chosen encoding;
    // nothing when the box is clear.
    std::optional<RssiByteEncoding> rssi_byte() const;

    // For tests.
    QComboBox* rate_field() const { return _rate_field; }
    QSpinBox* spreading_factor_field() const { return _sf_field; }
    QComboBox* bandwidth_field() const { return _bw_field; }
    QComboBox* coding_rate_field() const { return _cr_field; }
    QSpinBox* preamble_field() const { return _preamble_field; }
    QWidget* custom_fields() const { return _custom_fields; }
    QComboBox* region_field() const { return _region_field; }
    QCheckBox* rssi_byte_field() const { return _rssi_field; }
    QComboBox* rssi_encoding_field() const { return _rssi_encoding_field; }

signals:
    // Whenever the user changes any field.
    void settings_changed(const AirSettings& settings);

private:
    QWidget* _build_custom_fields();
    void _show_choice();
    void _on_rate_picked();
    void _on_custom_field_changed();
    void _show_custom(const LoraParams& params);
    void _limit_preamble();
    LoraParams _custom_params() const;
    bool _custom_picked() const;

    QComboBox* _rate_field = nullptr;
    QWidget* _custom_fields = nullptr;
    QSpinBox* _sf_field = nullptr;
    QComboBox* _bw_field = nullptr;
    QComboBox* _cr_field = nullptr;
    QSpinBox* _preamble_field = nullptr;
    QLabel* _note = nullptr;
    QComboBox* _region_field = nullptr;
    QCheckBox* _rssi_field = nullptr;
    QComboBox* _rssi_encoding_field = nullptr;
};
