// The receiver's sensitivity and the link margin against figures worked out
// by hand, and the RSSI byte's conversions.

#include "signal_margin.h"

#include <QTest>

#include <vector>

// QTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot named before the suffix, which then runs once per row. The expected figures are written
// out as literals, so a changed constant or formula in the tested functions shows up as a failing
// row.
class TestSignalMargin : public QObject {
    Q_OBJECT

private slots:
    void sensitivity_data();
    void sensitivity();
    void snr_floor_falls_by_2_5_db_per_spreading_factor();
    void margin_is_median_rssi_above_sensitivity_data();
    void margin_is_median_rssi_above_sensitivity();
    void no_rssi_gives_no_margin();
    void rssi_byte_data();
    void rssi_byte();
    void bytes_out_of_range_are_held_at_the_ends();
};

// Values are streamed into a row in the order the columns are added and must have exactly the
// column's type, hence 6.0 and not 6 for the noise figure.
void TestSignalMargin::sensitivity_data() {
    QTest::addColumn<int>("sf");
    QTest::addColumn<double>("bandwidth_hz");
    QTest::addColumn<double>("noise_figure_db");
    QTest::addColumn<double>("expected_dbm");
    // 10·log10(125000) = 50.969: −174 + 50.969 + 6 = −117.031; SF7 floor −7.5.
    QTest::newRow("SF7/125 kHz NF6") << 7 << 125000.0 << 6.0 << -124.531;
    // Same noise floor, SF12 floor −20.
    QTest::newRow("SF12/125 kHz NF6") << 12 << 125000.0 << 6.0 << -137.031;
    // 10·log10(500000) = 56.990: −174 + 56.990 + 6 = −111.010; SF9 floor −12.5.
    QTest::newRow("SF9/500 kHz NF6") << 9 << 500000.0 << 6.0 << -123.510;
    // 10·log10(250000) = 53.979: −174 + 53.979 + 3 = −117.021; SF10 floor −15.
    QTest::newRow("SF10/250 kHz NF3") << 10 << 250000.0 << 3.0 << -132.021;
    // 10·log10(62500) = 47.959: −174 + 47.959 + 6 = −120.041; SF11 floor −17.5.
    QTest::newRow("SF11/62.5 kHz NF6") << 11 << 62500.0 << 6.0 << -137.541;
    // 10·log10(500000) = 56.990: −174 + 56.990 + 6 = −111.010; SF11 floor −17.5
    // (the 2.4 kbit/s air-rate preset).
    QTest::newRow("SF11/500 kHz NF6") << 11 << 500000.0 << 6.0 << -128.510;
}

void TestSignalMargin::sensitivity() {
    QFETCH(int, sf);
    QFETCH(double, bandwidth_hz);
    QFETCH(double, noise_figure_db);
    QFETCH(double, expected_dbm);
    // The hand-worked figures are rounded to three decimals, so they are compared within 0.001 dB;
    // QCOMPARE on doubles is far stricter and would reject them.
    QVERIFY2(std::abs(lora_sensitivity_dbm(sf, bandwidth_hz, noise_figure_db) - expected_dbm) <
                 0.001,
             qPrintable(QString::number(lora_sensitivity_dbm(sf, bandwidth_hz, noise_figure_db))));
}

void TestSignalMargin::snr_floor_falls_by_2_5_db_per_spreading_factor() {
    // Multiples of 2.5 such as these are exact in binary, so QCOMPARE can be used here.
    const std::vector<std::pair<int, double>> floors = {{7, -7.5},   {8, -10.0},  {9, -12.5},
                                                        {10, -15.0}, {11, -17.5}, {12, -20.0}};
    for (const auto& [sf, floor] : floors)
        QCOMPARE(lora_snr_floor_db(sf), floor);
    // The default noise figure is the documented 6 dB: SF7/125 kHz as above.
    QVERIFY(std::abs(lora_sensitivity_dbm(7, 125000.0) - -124.531) < 0.001);
    // Without the spreading factor's share: −117.031 − 7.5 gives the −124.531 above, so a failure
    // here alone points at how the sum is split.
    QVERIFY(std::abs(lora_noise_floor_dbm(125000.0) - -117.031) < 0.001);
}

// The readings are unsorted on purpose. Taking the middle without sorting would give −110 in the
// first row and −105 in the second, a margin of 19.531 in both.
void TestSignalMargin::margin_is_median_rssi_above_sensitivity_data() {
    QTest::addColumn<std::vector<double>>("rssi");
    QTest::addColumn<double>("sensitivity");
    QTest::addColumn<double>("expected");
    // Sorted −110 −100 −98 −97 −95: median −98; SF9/125 kHz NF6 is
    // −117.031 − 12.5 = −129.531, so −98 + 129.531 = 31.531.
    QTest::newRow("odd count, SF9/125")
        << std::vector<double>{-100, -95, -110, -98, -97} << -129.531 << 31.531;
    // Middle two of −120 −100 −90 −60 are −100 and −90: median −95;
    // SF7/125 kHz: −95 + 124.531 = 29.531.
    QTest::newRow("even count, SF7/125")
        << std::vector<double>{-60, -90, -120, -100} << -124.531 << 29.531;
    // A signal below the sensitivity has a negative margin: −130 + 124.531.
    QTest::newRow("below sensitivity") << std::vector<double>{-130} << -124.531 << -5.469;
}

void TestSignalMargin::margin_is_median_rssi_above_sensitivity() {
    QFETCH(std::vector<double>, rssi);
    QFETCH(double, sensitivity);
    QFETCH(double, expected);
    const auto margin = link_margin_db(rssi, sensitivity);
    // QVERIFY leaves the test when there is no margin, so the dereferences below never touch an
    // empty result.
    QVERIFY(margin);
    QVERIFY2(std::abs(*margin - expected) < 0.001, qPrintable(QString::number(*margin)));
}

// No readings must give an empty result and not 0 dB, which would read as a signal exactly at the
// sensitivity.
void TestSignalMargin::no_rssi_gives_no_margin() {
    QVERIFY(!link_margin_db({}, -124.5));
    QVERIFY(!median_of({}));
}

// Each row fits dbm = offset + scale · byte, for example −256 + 165 = −91 for 0xA5.
void TestSignalMargin::rssi_byte_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("dbm");
    // −(256 − b)
    QTest::newRow("0xA5 common") << 0xA5 << -256.0 << 1.0 << -91.0;
    QTest::newRow("0x5A common") << 0x5A << -256.0 << 1.0 << -166.0;
    QTest::newRow("0xFF common") << 0xFF << -256.0 << 1.0 << -1.0;
    QTest::newRow("0x00 common") << 0x00 << -256.0 << 1.0 << -256.0;
    // −b / 2
    QTest::newRow("0x5A half-dB") << 0x5A << 0.0 << -0.5 << -45.0;
    // An odd byte lands on a half: 165 · −0.5 = −82.5, so the level has to keep its fraction for
    // the way back to reach 165.
    QTest::newRow("0xA5 half-dB") << 0xA5 << 0.0 << -0.5 << -82.5;
    // b − 164 (an offset alone)
    QTest::newRow("0x40 offset") << 0x40 << -164.0 << 1.0 << -100.0;
}

void TestSignalMargin::rssi_byte() {
    QFETCH(int, byte);
    QFETCH(double, offset);
    QFETCH(double, scale);
    QFETCH(double, dbm);
    const RssiByteEncoding encoding{offset, scale};
    QCOMPARE(rssi_byte_to_dbm(static_cast<std::uint8_t>(byte), encoding), dbm);
    // The way back must return the same byte. This also covers the negative scale, where a larger
    // byte means a weaker signal.
    QCOMPARE(int(rssi_dbm_to_byte(dbm, encoding)), byte);
}

// No encoding is passed, so these calls also pin the default, offset −256 and scale 1. −300 + 256
// = −44 is held at 0 and 10 + 256 = 266 at 255; a plain cast of 266 to a byte would wrap to 10.
void TestSignalMargin::bytes_out_of_range_are_held_at_the_ends() {
    QCOMPARE(int(rssi_dbm_to_byte(-300.0)), 0);
    QCOMPARE(int(rssi_dbm_to_byte(10.0)), 255);
    // The nearest step: −91.4 is −91, −91.6 is −92.
    QCOMPARE(int(rssi_dbm_to_byte(-91.4)), 0xA5);
    // −91.6 + 256 = 164.4 rounds to 164, while −91.4 gives 164.6 and rounds to 165. Cutting off
    // the fraction would give 164 for both.
    QCOMPARE(int(rssi_dbm_to_byte(-91.6)), 0xA4);
    QCOMPARE(rssi_byte_to_dbm(0xA5), -91.0);
}

// The class is declared in a .cpp file, so the moc output has to be included below it for its
// meta-object code to be built.
QTEST_GUILESS_MAIN(TestSignalMargin)
#include "test_signal_margin.moc"
