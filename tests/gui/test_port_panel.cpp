// The device panel as a user meets it: the ports it offers, what it makes of
// typed values, why an open failed and what to do about it, and a device that
// goes away while open. Over real pseudo-terminals.

#include "fake_dialogs.h"
#include "port_panel.h"
#include "pty_pair.h"
#include "ser2net_server.h"
#include "unprivileged_files.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QtTest>

namespace {

// Upper limit in milliseconds for each polled check. The QTRY macros return as soon as the
// condition holds, so only a failing test waits the full five seconds.
constexpr int WAIT_MS = 5000;

// The tooltip a user should see for a port, from what the system says about it.
QString expected_tooltip(const QSerialPortInfo& info) {
    QStringList lines{info.systemLocation()};
    if (!info.description().isEmpty())
        lines << QStringLiteral("Description: ") + info.description();
    if (!info.manufacturer().isEmpty())
        lines << QStringLiteral("Manufacturer: ") + info.manufacturer();
    // Both halves must be known, or the line is left out. Each is padded to four hex digits: a
    // vendor of 0x403 and a product of 0x6001 give "0403:6001".
    if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        lines << QStringLiteral("USB ID: %1:%2")
                     .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                     .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
    if (!info.serialNumber().isEmpty())
        lines << QStringLiteral("Serial number: ") + info.serialNumber();
    return lines.join(QLatin1Char('\n'));
}

// Types `text` into a field of a shown panel, key by key, as a user does.
bool type_into(PortPanel& panel, QComboBox* field, const QString& text) {
    panel.show();
    panel.activateWindow();
    if (!QTest::qWaitForWindowActive(&panel))
        return false;
    field->setFocus();
    // Whatever the field already holds must go first, or the typed keys would be added to it.
    field->lineEdit()->clear();
    // Separate key events, unlike setText, let the field's completion react after each character.
    // That reaction is what the typed-value rows are about.
    QTest::keyClicks(field->lineEdit(), text);
    return true;
}

} // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data is not a test itself: it
// supplies the rows for the slot of the same name without the suffix, which then runs once per
// row.
class TestPortPanel : public QObject {
    Q_OBJECT

private slots:
    void offers_the_system_ports_with_their_details();
    void typed_values_are_taken_as_typed_data();
    void typed_values_are_taken_as_typed();
    void failed_open_says_what_to_do_data();
    void failed_open_says_what_to_do();
    void lost_device_shows_in_red_and_reopens();
    void a_remote_port_opens_and_its_server_going_away_shows();
};

void TestPortPanel::offers_the_system_ports_with_their_details() {
    ScopedFakeDialogs fake;
    PtyPair device;
    PortPanel panel(nullptr, QStringLiteral("Device A"));
    const QList<QSerialPortInfo> system_ports = QSerialPortInfo::availablePorts();

    // Compared index by index, so the panel must keep the system's order as well as its entries.
    QCOMPARE(panel.port_field()->count(), system_ports.size());
    for (int i = 0; i < system_ports.size(); ++i) {
        QCOMPARE(panel.port_field()->itemText(i), system_ports[i].systemLocation());
        QCOMPARE(panel.port_field()->itemData(i, Qt::ToolTipRole).toString(),
                 expected_tooltip(system_ports[i]));
    }
    // The first port is proposed; without any the field stays empty and Open asks for one.
    if (system_ports.isEmpty()) {
        QCOMPARE(panel.port_field()->currentText(), QString());
        panel.open();
        QCOMPARE(fake->boxes.size(), std::size_t(1));
        QCOMPARE(fake->last_box()->text, QStringLiteral("Please select a COM Port first"));
    } else {
        QCOMPARE(panel.port_field()->currentText(), system_ports.first().systemLocation());
    }

    // A port that is in no list, typed by hand.
    QVERIFY(open_panel(&panel, device.slave_path(), QStringLiteral("TX")));
    // Only a path and a role were given, so this also pins the default rate of 115200.
    QCOMPARE(panel.status_label()->text(),
             QStringLiteral("● Connected: %1 @ 115200 (TX)").arg(device.slave_path()));
}

// A row with a warning expects a refusal and leaves the status empty; a row without one expects
// the port to open with the given status.
void TestPortPanel::typed_values_are_taken_as_typed_data() {
    QTest::addColumn<bool>("into_port_field");
    QTest::addColumn<QString>("typed"); // "{pty}" stands for the device's path
    QTest::addColumn<QString>("expected_status");
    QTest::addColumn<QString>("expected_warning");

    // The baud list holds 19200 and 115200, which a typed "1" or "1920" begins.
    QTest::newRow("baud 1 is no 19200")
        << false << "1" << QString()
        << QStringLiteral("Baud rate must be a number from 50 to 12000000");
    // 1920 lies within the accepted 50 to 12000000, so it must open at just that rate. Had the
    // list entry been completed, the status would read 19200.
    QTest::newRow("baud 1920 is no 19200")
        << false << "1920" << QStringLiteral("● Connected: {pty} @ 1920 (TX)") << QString();
    // The port list holds a longer name that the typed one begins.
    QTest::newRow("port that begins a listed one")
        << true << "{pty}" << QStringLiteral("● Connected: {pty} @ 115200 (TX)") << QString();
}

void TestPortPanel::typed_values_are_taken_as_typed() {
    QFETCH(bool, into_port_field);
    QFETCH(QString, typed);
    QFETCH(QString, expected_status);
    QFETCH(QString, expected_warning);
    ScopedFakeDialogs fake;
    PtyPair device;
    const QString path = device.slave_path();
    PortPanel panel(nullptr, QStringLiteral("Device A"));
    // Adds an entry one character longer than the real path, such as /dev/pts/37 for /dev/pts/3,
    // so that completion has something wrong to offer.
    panel.port_field()->addItem(path + QStringLiteral("7"));
    // The baud rows need a valid port already chosen. The port row clears this and types the path
    // again.
    panel.port_field()->setCurrentText(path);

    // The path differs per run, so the placeholder can be filled in only here, once the device
    // exists.
    QVERIFY(type_into(panel, into_port_field ? panel.port_field() : panel.baud_field(),
                      typed.replace(QStringLiteral("{pty}"), path)));
    panel.open();

    if (expected_warning.isEmpty()) {
        // The last box is read only if there is one; its text then becomes the failure message.
        const QString box = fake->boxes.empty() ? QString() : fake->last_box()->text;
        QVERIFY2(fake->boxes.empty(), qPrintable(box));
        QVERIFY(panel.is_open());
        QCOMPARE(panel.status_label()->text(),
                 expected_status.replace(QStringLiteral("{pty}"), path));
    } else {
        QCOMPARE(fake->boxes.size(), std::size_t(1));
        QCOMPARE(fake->last_box()->text, expected_warning);
        QVERIFY(!panel.is_open());
    }
}

void TestPortPanel::failed_open_says_what_to_do_data() {
    QTest::addColumn<bool>("forbidden");
    QTest::newRow("no permission: advice") << true;
    QTest::newRow("missing device: no advice") << false;
}

void TestPortPanel::failed_open_says_what_to_do() {
    QFETCH(bool, forbidden);
    ScopedFakeDialogs fake;
    PtyPair device;
    PortPanel panel(nullptr, QStringLiteral("Device A"));
    const QString port = forbidden ? device.slave_path() : QStringLiteral("/nonexistent/ttyLORA");
    {
        // Held until the end of the inner block, so the restriction covers the attempt to open and
        // not the checks after it.
        const auto unprivileged = forbidden ? forbid_opening(port) : nullptr;
        open_panel(&panel, port, QStringLiteral("TX"));
    }

    QVERIFY(!panel.is_open());
    QCOMPARE(fake->boxes.size(), std::size_t(1));
    QCOMPARE(fake->last_box()->kind, QStringLiteral("error"));
    QCOMPARE(fake->last_box()->title, QStringLiteral("Failed to Open"));
    // Advice is set off from the reason by a blank line, so two parts mean advice was given and
    // one part means none.
    const QStringList parts = fake->last_box()->text.split(QStringLiteral("\n\n"));
    QVERIFY2(parts.first().startsWith(QStringLiteral("開啟 %1 失敗: ").arg(port)),
             qPrintable(parts.first()));
    if (forbidden) {
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.last(),
                 QStringLiteral("On Linux, serial ports belong to the \"dialout\" group: add your "
                                "user to it (sudo usermod -aG dialout $USER), then log out and in "
                                "again."));
    } else {
        QCOMPARE(parts.size(), 1);
    }
}

// A device unplugged while open must not read as a silent link with frozen
// counters: the panel says so in red and can be opened again.
void TestPortPanel::lost_device_shows_in_red_and_reopens() {
    ScopedFakeDialogs fake;
    // Both exist at once, so their paths are sure to differ and reopening cannot land on the lost
    // device's path.
    PtyPair device, replacement;
    int status_changes = 0;
    // The counter is declared before the panel because the callback holds a reference to it and
    // must not outlive it.
    PortPanel panel(nullptr, QStringLiteral("Device B"), {}, [&](PortPanel*) { ++status_changes; });
    QVERIFY(open_panel(&panel, device.slave_path(), QStringLiteral("RX")));
    device.write_master("hello");
    QTRY_COMPARE_WITH_TIMEOUT(panel.counter_label()->text(),
                              QStringLiteral("Sent: 0 bytes / Received: 5 bytes"), WAIT_MS);
    // Opening may itself report changes, so the loss is measured from here: it must add exactly
    // one.
    const int changes_while_open = status_changes;

    // Closing the master end hangs up the slave, which stands in for pulling the plug.
    device.close_master();

    QTRY_COMPARE_WITH_TIMEOUT(panel.status_label()->text(),
                              QStringLiteral("● Connection lost: device unplugged or hung up"),
                              WAIT_MS);
    QVERIFY2(panel.status_label()->styleSheet().contains(QStringLiteral("#c0392b")),
             qPrintable(panel.status_label()->styleSheet()));
    QVERIFY(!panel.is_open());
    QCOMPARE(panel.open_button()->text(), QStringLiteral("Open"));
    QVERIFY(panel.port_field()->isEnabled());
    QVERIFY(panel.role_field()->isEnabled());
    QCOMPARE(status_changes, changes_while_open + 1);
    // The totals survive the loss. They return to zero on reopening, so the four bytes of "back"
    // later read as 4, not 9.
    QCOMPARE(panel.counter_label()->text(), QStringLiteral("Sent: 0 bytes / Received: 5 bytes"));
    QVERIFY(fake->boxes.empty());

    panel.port_field()->setCurrentText(replacement.slave_path());
    panel.toggle_open();

    QVERIFY(panel.is_open());
    QCOMPARE(panel.status_label()->text(),
             QStringLiteral("● Connected: %1 @ 115200 (RX)").arg(replacement.slave_path()));
    QVERIFY(!panel.status_label()->styleSheet().contains(QStringLiteral("#c0392b")));
    QCOMPARE(panel.counter_label()->text(), QStringLiteral("Sent: 0 bytes / Received: 0 bytes"));
    replacement.write_master("back");
    QTRY_COMPARE_WITH_TIMEOUT(panel.counter_label()->text(),
                              QStringLiteral("Sent: 0 bytes / Received: 4 bytes"), WAIT_MS);
}

void TestPortPanel::a_remote_port_opens_and_its_server_going_away_shows() {
    if (Ser2net::program().isEmpty())
        QSKIP("ser2net is not installed (scripts/common.sh installs it)");
    ScopedFakeDialogs fake;
    PtyPair device;
    Ser2net server({device.slave_path()});
    // Opening before the server listens could be refused, which would fail the test for the wrong
    // reason.
    QVERIFY2(server.wait_until_listening(), qPrintable(server.output()));
    PortPanel panel(nullptr, QStringLiteral("Device B"));
    QVERIFY(open_panel(&panel, server.url(0), QStringLiteral("RX")));
    QCOMPARE(panel.status_label()->text(),
             QStringLiteral("● Connected: %1 @ 115200 (RX)").arg(server.url(0)));
    device.write_master("hello");
    QTRY_COMPARE_WITH_TIMEOUT(panel.counter_label()->text(),
                              QStringLiteral("Sent: 0 bytes / Received: 5 bytes"), WAIT_MS);

    server.stop();

    // Not a quiet link: the panel says the connection is gone and whose it was.
    QTRY_VERIFY_WITH_TIMEOUT(
        panel.status_label()->text().startsWith(QStringLiteral("● Connection lost: ")), WAIT_MS);
    // Cuts the scheme off the URL, since the message need only contain what follows it.
    const QString address = server.url(0).mid(QStringLiteral("rfc2217://").size());
    QVERIFY2(panel.status_label()->text().contains(address),
             qPrintable(panel.status_label()->text()));
    QVERIFY(!panel.is_open());
    QCOMPARE(panel.open_button()->text(), QStringLiteral("Open"));
    QVERIFY(fake->boxes.empty());

    // Opened again with the server gone: a box says why.
    panel.toggle_open();
    QVERIFY(!panel.is_open());
    // The loss raised no box, so this one comes from the second attempt.
    QCOMPARE(fake->boxes.size(), std::size_t(1));
    QVERIFY2(fake->boxes.front().text.contains(server.url(0)),
             qPrintable(fake->boxes.front().text));
}

// Supplies main(). The moc include below it is needed because the Q_OBJECT class is defined in a
// source file, not a header.
QTEST_MAIN(TestPortPanel)
#include "test_port_panel.moc"
