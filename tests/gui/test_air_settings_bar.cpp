// The air settings row of the main window: what it offers, and that every
// change reaches the window's air settings, which the tabs' advice follows.

#include "air_presets.h"
#include "air_settings_bar.h"
#include "fake_dialogs.h"
#include "main_window.h"
#include "pacing_advice_view.h"
#include "packet_test_tab.h"
#include "port_panel.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

namespace {

// Reads the visible texts in index order, so one comparison with a list checks the wording, the
// order and the number of entries together.
QStringList items_of(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Equal air settings describe themselves alike: name, SF, BW, CR and preamble.
bool same_air(const AirSettings& a, const AirSettings& b) {
    // The known flag is compared on its own, so a mismatch there counts even if the two
    // descriptions were to read alike.
    return a.known() == b.known() && a.describe() == b.describe();
}

} // namespace

// Qt Test calls init() before and cleanup() after each test and each data row, so no choice made
// in one carries over to the next. A slot whose name ends in _data supplies the rows for the slot
// of the same name without it.
class TestAirSettingsBar : public QObject {
    Q_OBJECT

private slots:
    // The fake dialogs come first, so they are already in place while the window is being built.
    void init() {
        _dialogs = std::make_unique<ScopedFakeDialogs>();
        _window = std::make_unique<MainWindow>();
    }
    // Reverse order of init(): the window goes while the fake dialogs are still there.
    void cleanup() {
        _window.reset();
        _dialogs.reset();
    }

    void sits_under_the_device_panels();
    void offers_unknown_the_presets_and_custom();
    void the_region_reaches_the_advice_and_stays_through_rate_changes();
    void picking_a_preset_sets_the_windows_air_settings_data();
    void picking_a_preset_sets_the_windows_air_settings();
    void custom_fields_take_the_lora_parameters_data();
    void custom_fields_take_the_lora_parameters();
    void custom_starts_from_the_preset_shown();
    void preamble_is_bounded_by_the_time_on_air_data();
    void preamble_is_bounded_by_the_time_on_air();
    void back_to_unknown_forgets_them();
    void the_window_shows_what_it_is_given();

private:
    // Asks the window each time; the pointer is good only between init() and cleanup().
    AirSettingsBar* bar() const { return _window->air_settings_bar(); }
    // Selects by the entry's data, not its text: a preset's name, "custom", or an empty string for
    // Unknown. A key that isn't in the list makes findData() return -1, which leaves the combo box
    // with no selection, so a mistyped key shows up as a failed check later on.
    void pick(const QString& key) const {
        bar()->rate_field()->setCurrentIndex(bar()->rate_field()->findData(key));
    }

    // Declared before the window, so it is also destroyed after it if the members go without
    // cleanup().
    std::unique_ptr<ScopedFakeDialogs> _dialogs;
    std::unique_ptr<MainWindow> _window;
};

void TestAirSettingsBar::sits_under_the_device_panels() {
    // Positions mean something only once the layout has run, so the window has to be on screen
    // before they are read.
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    // The widgets may have different parents, so their own y() can't be compared; mapTo() puts
    // them all in the window's coordinates.
    const auto top_of = [this](QWidget* widget) {
        return widget->mapTo(_window.get(), QPoint()).y();
    };
    // The lower of the two bottom edges, so the row has to clear both panels even if one is
    // taller.
    const int panels_bottom = std::max(top_of(_window->panel_a()) + _window->panel_a()->height(),
                                       top_of(_window->panel_b()) + _window->panel_b()->height());
    QVERIFY(top_of(bar()) >= panels_bottom);
    QVERIFY(top_of(bar()) + bar()->height() <= top_of(_window->notebook()));
    QVERIFY(bar()->rate_field()->isVisible());
}

void TestAirSettingsBar::offers_unknown_the_presets_and_custom() {
    // The texts are spelled out here and not taken from the preset table, so a change to a
    // preset's name, SF or bandwidth has to be made here too.
    QCOMPARE(
        items_of(bar()->rate_field()),
        QStringList({"Unknown", "0.3 kbit/s (SF12, BW 125 kHz)", "1.2 kbit/s (SF11, BW 250 kHz)",
                     "2.4 kbit/s (SF11, BW 500 kHz)", "4.8 kbit/s (SF10, BW 500 kHz)",
                     "9.6 kbit/s (SF8, BW 500 kHz)", "19.2 kbit/s (SF7, BW 500 kHz)", "Custom"}));
    QCOMPARE(bar()->rate_field()->currentText(), QStringLiteral("Unknown"));
    QVERIFY(!_window->air_settings().known());
    QVERIFY(!bar()->settings().known());
    // isHidden(), not !isVisible(): the window isn't shown in this test, so isVisible() would be
    // false for the fields whatever the row had done.
    QVERIFY(bar()->custom_fields()->isHidden());

    QCOMPARE(bar()->spreading_factor_field()->minimum(), 7);
    QCOMPARE(bar()->spreading_factor_field()->maximum(), 12);
    QCOMPARE(items_of(bar()->bandwidth_field()),
             QStringList({"7.8 kHz", "10.4 kHz", "15.6 kHz", "20.8 kHz", "31.25 kHz", "41.7 kHz",
                          "62.5 kHz", "125 kHz", "250 kHz", "500 kHz"}));
    QCOMPARE(items_of(bar()->coding_rate_field()), QStringList({"4/5", "4/6", "4/7", "4/8"}));
    QCOMPARE(bar()->preamble_field()->minimum(), 6);
    // Custom starts from 2.4 kbit/s, SF11 at 500 kHz: 120 s hold 29296.9 symbols of
    // 4.096 ms, of which a 58-byte frame takes 4.25 + 8 + 11 * 5 besides the preamble.
    QCOMPARE(bar()->preamble_field()->maximum(), 29229);
}

// One row per entry of the preset table, so a preset added there is tested without a change here.
// The name serves both as the row's label and as the key for pick().
void TestAirSettingsBar::picking_a_preset_sets_the_windows_air_settings_data() {
    QTest::addColumn<QString>("preset");
    for (const AirRatePreset& preset : air_rate_presets())
        QTest::newRow(qPrintable(preset.name)) << preset.name;
}

void TestAirSettingsBar::picking_a_preset_sets_the_windows_air_settings() {
    QFETCH(QString, preset);
    // Set up before the pick, since a spy counts only what is emitted after it is made.
    QSignalSpy changed(_window.get(), &MainWindow::air_settings_changed);

    pick(preset);

    // A preset stands for several radio parameters at once, yet it must be announced as a single
    // change.
    QCOMPARE(changed.count(), 1);
    const AirSettings air = _window->air_settings();
    QVERIFY(air.known());
    QCOMPARE(air.preset, preset);
    // Dereferencing is fine here because the names come from the preset table itself.
    QVERIFY(same_air(air, *AirSettings::from_preset(preset)));
    QVERIFY(bar()->custom_fields()->isHidden());
}

// The first four columns are what is entered in the fields, the last two what must come out: the
// bandwidth in Hz instead of the text in kHz, and the coding rate as the number added to the 4, so
// "4/8" gives 4 and "4/5" gives 1.
void TestAirSettingsBar::custom_fields_take_the_lora_parameters_data() {
    QTest::addColumn<int>("sf");
    QTest::addColumn<QString>("bw");
    QTest::addColumn<QString>("cr");
    QTest::addColumn<int>("preamble");
    QTest::addColumn<double>("bandwidth_hz");
    QTest::addColumn<int>("coding_rate");

    // A symbol lasts 4096 / 7800 s; 120 s hold 228.5 of them, of which a 58-byte
    // frame at 4/8 takes 4.25 + 104 besides the preamble: 120 symbols at most.
    QTest::newRow("slowest") << 12 << "7.8 kHz"
                             << "4/8" << 120 << 7800.0 << 4;
    // The other end of the ranges: the smallest spreading factor, the widest bandwidth and the
    // shortest preamble the field takes.
    QTest::newRow("fastest") << 7 << "500 kHz"
                             << "4/5" << 6 << 500000.0 << 1;
    // A bandwidth with decimals, to see that 31.25 kHz becomes 31250 Hz without losing them.
    QTest::newRow("in between") << 9 << "31.25 kHz"
                                << "4/6" << 12 << 31250.0 << 2;
}

void TestAirSettingsBar::custom_fields_take_the_lora_parameters() {
    QFETCH(int, sf);
    QFETCH(QString, bw);
    QFETCH(QString, cr);
    QFETCH(int, preamble);
    QFETCH(double, bandwidth_hz);
    QFETCH(int, coding_rate);
    // The isVisible() check below holds only if the window is shown as well.
    _window->show();
    pick(QStringLiteral("custom"));
    QVERIFY(bar()->custom_fields()->isVisible());
    // Made after the switch to Custom, so only the edits of the four fields are counted.
    QSignalSpy changed(_window.get(), &MainWindow::air_settings_changed);

    // The preamble goes last. Its maximum follows from the other three, and a spin box cuts a
    // value down to the maximum in force when it is set.
    bar()->spreading_factor_field()->setValue(sf);
    bar()->bandwidth_field()->setCurrentText(bw);
    bar()->coding_rate_field()->setCurrentText(cr);
    bar()->preamble_field()->setValue(preamble);

    // No exact count: a field set to the value it already has reports nothing. The "fastest" row,
    // for instance, keeps the 500 kHz that Custom starts with.
    QVERIFY(changed.count() >= 1);
    const AirSettings air = _window->air_settings();
    QVERIFY(air.known());
    // An empty preset name is what tells custom settings from a preset; the parameters are then in
    // lora.
    QVERIFY(air.preset.isEmpty());
    QCOMPARE(air.lora->spreading_factor, sf);
    QCOMPARE(air.lora->bandwidth_hz, bandwidth_hz);
    QCOMPARE(air.lora->coding_rate, coding_rate);
    QCOMPARE(air.lora->preamble_symbols, preamble);
}

void TestAirSettingsBar::preamble_is_bounded_by_the_time_on_air_data() {
    QTest::addColumn<int>("sf");
    QTest::addColumn<QString>("bw");
    QTest::addColumn<QString>("cr");
    QTest::addColumn<int>("longest");
    // 228.5 symbols of 4096 / 7800 s fit in 120 s; a 58-byte frame at 4/8 needs
    // 4.25 + 8 + 12 * 8 of them besides the preamble, at 4/5 4.25 + 8 + 12 * 5.
    QTest::newRow("SF12 7.8 kHz 4/8") << 12 << "7.8 kHz"
                                      << "4/8" << 120;
    // 228.5 - 72.25 leaves 156.3, so 156. The cheaper coding rate frees 36 symbols for the
    // preamble.
    QTest::newRow("SF12 7.8 kHz 4/5") << 12 << "7.8 kHz"
                                      << "4/5" << 156;
    // A symbol of 128 / 500000 s: the 16-bit field is the bound.
    QTest::newRow("SF7 500 kHz") << 7 << "500 kHz"
                                 << "4/5" << 65535;
}

// The field can't be set beyond the bound; a value above it comes down to it.
void TestAirSettingsBar::preamble_is_bounded_by_the_time_on_air() {
    QFETCH(int, sf);
    QFETCH(QString, bw);
    QFETCH(QString, cr);
    QFETCH(int, longest);
    pick(QStringLiteral("custom"));
    // Start from the fastest settings, where the bound is at its highest, so that the longest
    // preamble can be entered and then has to come down.
    bar()->spreading_factor_field()->setValue(7);
    bar()->bandwidth_field()->setCurrentText(QStringLiteral("500 kHz"));
    bar()->preamble_field()->setValue(65535);
    // Makes sure the start value was taken whole; otherwise the checks below could pass without
    // anything having been cut.
    QCOMPARE(bar()->preamble_field()->value(), 65535);

    // The bound may move with each of these. In the first row the bandwidth brings it to 156 while
    // the rate is still 4/5, and 4/8 then takes it to 120.
    bar()->spreading_factor_field()->setValue(sf);
    bar()->bandwidth_field()->setCurrentText(bw);
    bar()->coding_rate_field()->setCurrentText(cr);

    QCOMPARE(bar()->preamble_field()->maximum(), longest);
    // Nothing sets the preamble again after the other fields, so this value is the result of the
    // cut alone.
    QCOMPARE(bar()->preamble_field()->value(), longest);
    // The cut value must reach the window too, or the row would show one preamble and the advice
    // would work with another.
    QCOMPARE(_window->air_settings().lora->preamble_symbols, longest);
    QVERIFY(bar()->preamble_field()->toolTip().contains(QStringLiteral("6..%1").arg(longest)));
}

void TestAirSettingsBar::custom_starts_from_the_preset_shown() {
    pick(QStringLiteral("0.3"));
    pick(QStringLiteral("custom"));
    const AirSettings air = _window->air_settings();
    QVERIFY(air.known() && air.preset.isEmpty());
    QCOMPARE(air.lora->spreading_factor, 12);
    QCOMPARE(air.lora->bandwidth_hz, 125000.0);
    QCOMPARE(air.lora->coding_rate, 1);
    QCOMPARE(air.lora->preamble_symbols, 8);
}

void TestAirSettingsBar::back_to_unknown_forgets_them() {
    pick(QStringLiteral("custom"));
    // The empty key is the data of the Unknown entry.
    pick(QString());
    QVERIFY(!_window->air_settings().known());
    QVERIFY(bar()->custom_fields()->isHidden());
}

// Set from code, the row shows them, and says so once only.
void TestAirSettingsBar::the_window_shows_what_it_is_given() {
    // The counts below add up over the whole test: 1, 2 and 3 after the three calls. Filling in
    // the row's fields changes them as well, and those changes must not come back as further
    // announcements.
    QSignalSpy changed(_window.get(), &MainWindow::air_settings_changed);
    LoraParams params;
    params.spreading_factor = 10;
    params.bandwidth_hz = 250000.0;
    // Added to the 4, this gives the 4/7 expected in the field below.
    params.coding_rate = 3;
    params.preamble_symbols = 16;
    _window->set_air_settings(AirSettings::custom(params));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(bar()->rate_field()->currentText(), QStringLiteral("Custom"));
    QCOMPARE(bar()->spreading_factor_field()->value(), 10);
    QCOMPARE(bar()->bandwidth_field()->currentText(), QStringLiteral("250 kHz"));
    QCOMPARE(bar()->coding_rate_field()->currentText(), QStringLiteral("4/7"));
    QCOMPARE(bar()->preamble_field()->value(), 16);
    // The row's own reading of its fields must give back what was set, not just look right.
    QVERIFY(same_air(bar()->settings(), _window->air_settings()));

    // Going from custom to a preset also has to put the custom fields away again.
    _window->set_air_settings(*AirSettings::from_preset(QStringLiteral("9.6")));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(bar()->rate_field()->currentText(), QStringLiteral("9.6 kbit/s (SF8, BW 500 kHz)"));
    QVERIFY(bar()->custom_fields()->isHidden());

    _window->set_air_settings(AirSettings::unknown());
    QCOMPARE(changed.count(), 3);
    QCOMPARE(bar()->rate_field()->currentText(), QStringLiteral("Unknown"));
}

// Beside the air data rate, the region: none first, EU868's sub-bands, US915.
// Picking one reaches the window's settings and the Packet Test tab's advice;
// picking another air data rate keeps it.
void TestAirSettingsBar::the_region_reaches_the_advice_and_stays_through_rate_changes() {
    QComboBox* region = bar()->region_field();
    QCOMPARE(region->itemText(0), QStringLiteral("None"));
    // Index 2, not 1: another entry stands between None and this one.
    QCOMPARE(region->itemText(2), QStringLiteral("EU868 g1 (868–868.6 MHz, 1 % duty cycle)"));
    QCOMPARE(region->itemText(region->count() - 1),
             QStringLiteral("US915 (902–928 MHz, 400 ms dwell per channel)"));
    QCOMPARE(_window->air_settings().region.id, QStringLiteral("none"));

    // Picked before the spy is made, so that the count below is the region's change alone.
    pick(QStringLiteral("2.4"));
    QSignalSpy changed(_window.get(), &MainWindow::air_settings_changed);
    region->setCurrentIndex(region->findData(QStringLiteral("EU868-g1")));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(_window->air_settings().region.id, QStringLiteral("EU868-g1"));
    PacingAdviceView* advice = _window->packet_test_tab()->advice_view();
    // The advice is worked out after the change returns, so the label may still hold the earlier
    // text until the view is no longer busy.
    QTRY_VERIFY(!advice->busy());
    QVERIFY2(advice->advice_label()->text().contains(QStringLiteral("duty cycle of EU868-g1")),
             qPrintable(advice->advice_label()->text()));

    // The rate entry replaces the radio parameters only; the region has to survive both in the
    // window's settings and in the combo box.
    pick(QStringLiteral("19.2"));
    QCOMPARE(_window->air_settings().region.id, QStringLiteral("EU868-g1"));
    QCOMPARE(region->currentData().toString(), QStringLiteral("EU868-g1"));
}

// Supplies main() with the application object widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestAirSettingsBar)
#include "test_air_settings_bar.moc"
