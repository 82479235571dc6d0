// LoRa time on air against published figures (Semtech's LoRa calculator and
// the SX127x data sheet), and the air-rate presets the emulator offers.

#include "air_presets.h"
#include "lora_airtime.h"

#include <QTest>

#include <chrono>
#include <cmath>

namespace {

// A floating-point period keeps the fraction: 41,216,000 ns gives 41.216, where whole milliseconds
// would give 41.
double milliseconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Low-data-rate optimisation as a table column: -1 absent (as the module
// decides), 0 off, 1 on.
std::optional<bool> low_data_rate_setting(int column) {
    // The explicit optional type gives both branches a common type. An empty result means the
    // choice is left to the code under test, which is not the same as false.
    return column < 0 ? std::nullopt : std::optional<bool>(column == 1);
}

} // namespace

// Qt Test calls a slot's _data twin first and then runs the slot once per row, so the tables hold
// the cases and the bodies hold the checks. The last slot has no table and runs once.
class TestLoraAirtime : public QObject {
    Q_OBJECT

private slots:
    void time_on_air_matches_published_figures_data();
    void time_on_air_matches_published_figures();
    void presets_name_the_modules_air_rates_data();
    void presets_name_the_modules_air_rates();
    void preset_names_are_found_with_or_without_unit();
};

void TestLoraAirtime::time_on_air_matches_published_figures_data() {
    // Rows stream their values in the order of these calls and with exactly these types, hence
    // 125.0 and not 125 for a double column.
    QTest::addColumn<int>("sf");
    QTest::addColumn<double>("bw_khz");
    QTest::addColumn<int>("cr");
    QTest::addColumn<int>("payload");
    QTest::addColumn<int>("low_data_rate"); // -1 automatic, 0 off, 1 on
    QTest::addColumn<bool>("expected_low_data_rate");
    QTest::addColumn<double>("expected_ms");

    // 8-symbol preamble, explicit header, CRC on.
    QTest::newRow("SF7 BW125 CR4/5 10 B") << 7 << 125.0 << 1 << 10 << -1 << false << 41.216;
    QTest::newRow("SF7 BW125 CR4/7 127 B") << 7 << 125.0 << 3 << 127 << -1 << false << 285.952;
    // Worked through: 75.25 symbols of 32.768 ms make 2465.792 ms. With the optimisation off, the
    // next row needs ten symbols fewer, 65.25, for 2138.112 ms.
    QTest::newRow("SF12 BW125 CR4/5 51 B, optimisation on")
        << 12 << 125.0 << 1 << 51 << 1 << true << 2465.792;
    QTest::newRow("SF12 BW125 CR4/5 51 B, optimisation off")
        << 12 << 125.0 << 1 << 51 << 0 << false << 2138.112;
    QTest::newRow("SF12 BW125 51 B, on by itself: 32.8 ms symbols")
        << 12 << 125.0 << 1 << 51 << -1 << true << 2465.792;
    QTest::newRow("SF7 BW125 32 B") << 7 << 125.0 << 1 << 32 << -1 << false << 71.936;
    QTest::newRow("SF12 BW125 32 B") << 12 << 125.0 << 1 << 32 << -1 << true << 1810.432;
    QTest::newRow("SF7 BW500 58 B") << 7 << 500.0 << 1 << 58 << -1 << false << 28.224;
    QTest::newRow("SF11 BW500 58 B") << 11 << 500.0 << 1 << 58 << -1 << false << 308.224;
    // This row and the next enclose the automatic switch: it is on for symbols of 16.384 ms and
    // still off at 8.192 ms.
    QTest::newRow("SF11 BW125 10 B, 16.4 ms symbols")
        << 11 << 125.0 << 1 << 10 << -1 << true << 577.536;
    QTest::newRow("SF11 BW250 10 B, 8.2 ms symbols")
        << 11 << 250.0 << 1 << 10 << -1 << false << 247.808;
    // An empty payload still costs air: 12.25 preamble symbols and 13 more, 25.25 in all, at 1.024
    // ms each.
    QTest::newRow("SF7 BW125 empty") << 7 << 125.0 << 1 << 0 << -1 << false << 25.856;
}

void TestLoraAirtime::time_on_air_matches_published_figures() {
    QFETCH(int, sf);
    QFETCH(double, bw_khz);
    QFETCH(int, cr);
    QFETCH(int, payload);
    QFETCH(int, low_data_rate);
    QFETCH(bool, expected_low_data_rate);
    QFETCH(double, expected_ms);

    // Fields not set below keep their defaults, and the expected figures hold only if the default
    // preamble is 8 symbols.
    LoraParams params;
    params.spreading_factor = sf;
    params.bandwidth_hz = bw_khz * 1000.0;
    params.coding_rate = cr;
    params.low_data_rate_optimize = low_data_rate_setting(low_data_rate);

    // The resolved setting is checked apart from the time, so a wrong automatic choice shows up as
    // such and not just as a wrong duration.
    QCOMPARE(lora_low_data_rate_optimized(params), expected_low_data_rate);
    // The figures are whole microseconds; nanosecond rounding must not move them.
    const double actual_ms = milliseconds(lora_time_on_air(params, payload));
    // The tolerance of 1e-6 ms is one nanosecond: it absorbs floating-point error, but a figure
    // off by a microsecond fails.
    QVERIFY2(std::abs(actual_ms - expected_ms) < 1e-6,
             qPrintable(QString::number(actual_ms, 'f', 6)));
}

void TestLoraAirtime::presets_name_the_modules_air_rates_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("sf");
    QTest::addColumn<double>("bw_khz");
    QTest::addColumn<double>("symbol_ms");
    QTest::addColumn<int>("bit_rate");

    // The last two columns follow from the first ones: a symbol lasts 4096 / 125000 s = 32.768 ms
    // and carries 12 bits, of which 4/5 are data, so 293 bit/s after rounding.
    QTest::newRow("0.3") << "0.3" << 12 << 125.0 << 32.768 << 293;
    QTest::newRow("1.2") << "1.2" << 11 << 250.0 << 8.192 << 1074;
    QTest::newRow("2.4") << "2.4" << 11 << 500.0 << 4.096 << 2148;
    QTest::newRow("4.8") << "4.8" << 10 << 500.0 << 2.048 << 3906;
    QTest::newRow("9.6") << "9.6" << 8 << 500.0 << 0.512 << 12500;
    QTest::newRow("19.2") << "19.2" << 7 << 500.0 << 0.256 << 21875;
}

void TestLoraAirtime::presets_name_the_modules_air_rates() {
    QFETCH(QString, name);
    QFETCH(int, sf);
    QFETCH(double, bw_khz);
    QFETCH(double, symbol_ms);
    QFETCH(int, bit_rate);

    const auto preset = find_air_rate_preset(name);
    // A failed QVERIFY leaves the function, so the preset is not dereferenced below when the name
    // was not found.
    QVERIFY(preset);
    QCOMPARE(preset->spreading_factor, sf);
    QCOMPARE(preset->bandwidth_khz, bw_khz);
    const LoraParams params = lora_params_for(*preset);
    QCOMPARE(params.coding_rate, 1);
    QCOMPARE(params.preamble_symbols, 8);
    QCOMPARE(milliseconds(lora_symbol_time(params)), symbol_ms);
    QCOMPARE(qRound(lora_nominal_bit_rate(params)), bit_rate);
    // Each preset's nominal rate lies within a factor of 1.5 of the advertised one.
    const double advertised = name.toDouble() * 1000.0;
    // The 9.6 preset strays furthest: 12500 / 9600 = 1.30, still inside the factor.
    QVERIFY(lora_nominal_bit_rate(params) > advertised / 1.5);
    QVERIFY(lora_nominal_bit_rate(params) < advertised * 1.5);
}

void TestLoraAirtime::preset_names_are_found_with_or_without_unit() {
    // The unit is accepted in either case, but a unit alone or an empty name below must find
    // nothing.
    QCOMPARE(find_air_rate_preset(u"2.4k")->spreading_factor, 11);
    QCOMPARE(find_air_rate_preset(u"19.2K")->bandwidth_khz, 500.0);
    QVERIFY(!find_air_rate_preset(u"3.6"));
    QVERIFY(!find_air_rate_preset(u"k"));
    QVERIFY(!find_air_rate_preset(u""));
    QVERIFY(find_air_rate_preset(DEFAULT_AIR_RATE));
    // Six presets match the six rows of the table above, so a preset added without a row there
    // fails here.
    QCOMPARE(air_rate_presets().size(), std::size_t{6});
}

QTEST_GUILESS_MAIN(TestLoraAirtime)
#include "test_lora_airtime.moc"
