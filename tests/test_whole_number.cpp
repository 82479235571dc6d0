// Whole numbers typed into the window's text fields or given on the command line.

#include "whole_number.h"

#include <QtTest>

using OptionalWhole = std::optional<qint64>;
using OptionalQint32 = std::optional<qint32>;
// addColumn and QFETCH work only with types known to Qt's meta-type system, so both optionals are
// declared here, ahead of their first use.
Q_DECLARE_METATYPE(OptionalWhole)
Q_DECLARE_METATYPE(OptionalQint32)

class TestWholeNumber : public QObject {
    Q_OBJECT

private slots:
    void parses_whole_numbers_only_data();
    void parses_whole_numbers_only();
    void reads_numbers_against_a_range_data();
    void reads_numbers_against_a_range();
    void range_message_names_the_range();
};

// Each text has two expected results, one per parser. They differ only where the number fits 64
// bits but not 32; an empty optional means the text is refused.
void TestWholeNumber::parses_whole_numbers_only_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptionalWhole>("whole");
    QTest::addColumn<OptionalQint32>("narrow");
    // Typed empty values, because a row entry must have exactly its column's type and std::nullopt
    // has a type of its own.
    const OptionalWhole none;
    const OptionalQint32 no_qint32;

    QTest::newRow("plain") << "115200" << OptionalWhole(115200) << OptionalQint32(115200);
    QTest::newRow("blanks around") << " \t42 \n" << OptionalWhole(42) << OptionalQint32(42);
    QTest::newRow("leading zeros") << "007" << OptionalWhole(7) << OptionalQint32(7);
    QTest::newRow("plus sign") << "+5" << OptionalWhole(5) << OptionalQint32(5);
    QTest::newRow("minus sign") << "-20" << OptionalWhole(-20) << OptionalQint32(-20);
    QTest::newRow("empty") << "" << none << no_qint32;
    QTest::newRow("only blanks") << "   " << none << no_qint32;
    QTest::newRow("only a sign") << "-" << none << no_qint32;
    QTest::newRow("two signs") << "+-1" << none << no_qint32;
    QTest::newRow("space after the sign") << "- 1" << none << no_qint32;
    QTest::newRow("space inside") << "1 000" << none << no_qint32;
    QTest::newRow("thousands separator") << "1,000" << none << no_qint32;
    QTest::newRow("fraction") << "1.5" << none << no_qint32;
    QTest::newRow("whole fraction") << "2.0" << none << no_qint32;
    QTest::newRow("exponent") << "1e3" << none << no_qint32;
    QTest::newRow("hex prefix") << "0x10" << none << no_qint32;
    QTest::newRow("trailing letters") << "12ms" << none << no_qint32;
    QTest::newRow("largest 32-bit")
        << "2147483647" << OptionalWhole(2147483647) << OptionalQint32(2147483647);
    // 2^31, one more than a qint32 holds: the narrow parser must refuse it and not wrap to
    // −2147483648.
    QTest::newRow("just past 32 bits") << "2147483648" << OptionalWhole(2147483648LL) << no_qint32;
    QTest::newRow("just below 32 bits")
        << "-2147483649" << OptionalWhole(-2147483649LL) << no_qint32;
    QTest::newRow("largest 64-bit")
        << "9223372036854775807" << OptionalWhole(std::numeric_limits<qint64>::max()) << no_qint32;
    // The magnitude, 2^63, is one more than the largest qint64, so a parser that read the digits
    // as a positive number and then negated it would fail here.
    QTest::newRow("smallest 64-bit")
        << "-9223372036854775808" << OptionalWhole(std::numeric_limits<qint64>::min()) << no_qint32;
    QTest::newRow("past 64 bits") << "9223372036854775808" << none << no_qint32;
}

void TestWholeNumber::parses_whole_numbers_only() {
    QFETCH(QString, text);
    QFETCH(OptionalWhole, whole);
    QFETCH(OptionalQint32, narrow);

    QCOMPARE(parse_whole_number(text), whole);
    QCOMPARE(parse_whole_qint32(text), narrow);
}

// The rows are judged against the range 50 to 12000000, which is fixed in the test function and
// not a column.
void TestWholeNumber::reads_numbers_against_a_range_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("problem");
    QTest::addColumn<qint64>("value");
    // The enum travels as int, which needs no meta-type declaration of its own.
    const int none = int(RangedNumber::Problem::none);
    const int not_a_number = int(RangedNumber::Problem::not_a_number);
    const int out_of_range = int(RangedNumber::Problem::out_of_range);

    // Both ends belong to the range; 49 and 12000001 just outside it are refused.
    QTest::newRow("lowest allowed") << "50" << none << qint64(50);
    QTest::newRow("highest allowed") << " 12000000 " << none << qint64(12'000'000);
    // A refused number is still handed back in value, so the caller can see what was typed.
    QTest::newRow("one below") << "49" << out_of_range << qint64(49);
    QTest::newRow("one above") << "12000001" << out_of_range << qint64(12'000'001);
    QTest::newRow("negative") << "-9600" << out_of_range << qint64(-9600);
    // parse_whole_number gives nothing for a number past 64 bits, just as for letters, so the
    // range reader has to tell the two apart. The value is 0 here because the number does not fit
    // a qint64.
    QTest::newRow("beyond 64 bits is still a number")
        << "99999999999999999999" << out_of_range << qint64(0);
    QTest::newRow("letters") << "fast" << not_a_number << qint64(0);
    QTest::newRow("fraction") << "9600.5" << not_a_number << qint64(0);
    QTest::newRow("empty") << "" << not_a_number << qint64(0);
}

void TestWholeNumber::reads_numbers_against_a_range() {
    QFETCH(QString, text);
    QFETCH(int, problem);
    QFETCH(qint64, value);

    const RangedNumber number = read_whole_number_in(text, 50, 12'000'000);
    QCOMPARE(int(number.problem), problem);
    // ok() must agree with problem in each row, so callers may test either one.
    QCOMPARE(number.ok(), problem == int(RangedNumber::Problem::none));
    // For text that is not a number the value is left unchecked; the 0 in those rows only fills
    // the column.
    if (problem != int(RangedNumber::Problem::not_a_number))
        QCOMPARE(number.value, value);
}

void TestWholeNumber::range_message_names_the_range() {
    // The limits appear as plain digits without grouping, a form parse_whole_number accepts if
    // typed back. Without a unit the text ends at the upper limit, with no trailing space.
    QCOMPARE(range_message(QStringLiteral("Baud rate"), 50, 12'000'000),
             QStringLiteral("Baud rate must be a number from 50 to 12000000"));
    // A lower limit of 0 is still named, and the unit follows the upper limit once, after a space.
    QCOMPARE(range_message(QStringLiteral("Interval"), 0, 86'400'000, QStringLiteral("ms")),
             QStringLiteral("Interval must be a number from 0 to 86400000 ms"));
}

QTEST_GUILESS_MAIN(TestWholeNumber)
#include "test_whole_number.moc"
