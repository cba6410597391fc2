/*
 * Checks Cp932's encoding and decoding in two ways: against short examples with known bytes, and
 * against a table read from a resource. observedTable() puts down what this build does in the same
 * line format that readTable() takes apart, so the two must change together. Both go by the order
 * of trailBytes() to tie a position in a row to a byte, and a difference there would shift every
 * later entry of a pair row. The table tests load the table afresh and collect differences before
 * failing, so that one run shows several of them.
 */
#include "Cp932.h"

#include <QFile>
#include <QHash>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Code page 932 as the Linux build reads and writes it, kept in tests/data/cp932.txt: every
// single byte and every pair of a lead and a trail byte with the character it reads as, and
// every character of the Basic Multilingual Plane with the bytes it is written as. The
// Linux build is checked against it so it cannot drift from glibc, the Windows build so the
// two read and write every text alike.
struct Table
{
    // Pairs with no character are kept too, as U+FFFD. expectedRead() relies on that to tell an
    // unmapped pair from two bytes that form no pair at all.
    QHash<QByteArray, QString> reads;   // one or two bytes -> text
    QHash<char16_t, QByteArray> writes; // only the characters that are written
};

// The second bytes a pair can have, in the order of a pair row's entries: 40..7E are entries 0 to
// 62, 7F is left out, and 80..FC are entries 63 to 187. That makes 188 in all. The list is built
// on the first call and shared afterwards.
const QList<uint>& trailBytes()
{
    static const QList<uint> trails = [] {
        QList<uint> list;
        for (uint t = 0x40; t <= 0xFC; ++t) {
            if (t != 0x7F)
                list << t;
        }
        return list;
    }();
    return trails;
}

// Two ranges, 31 + 29 = 60 lead bytes. The gap A0..DF holds bytes that are read alone, such as the
// half-width katakana CA, DE and B0.
bool isLeadByte(uint b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Built by length rather than from a C string, so that byte 00 gives an array of one byte and not
// an empty one.
QByteArray bytesOf(uint a)
{
    return QByteArray(1, char(a));
}

QByteArray bytesOf(uint a, uint b)
{
    return bytesOf(a) + bytesOf(b);
}

// Padded to two digits so that row heads keep one width: 5 becomes "05".
QString hex2(uint b)
{
    return QString::number(b, 16).toUpper().rightJustified(2, u'0');
}

// One table entry for a decoded text: U+3042 gives "3042". Whatever is not exactly one UTF-16 unit
// is put down as "----", the same as U+FFFD, so the table cannot hold a reading of two units.
QString hexOf(const QString& text)
{
    if (text.size() != 1 || text == u"\uFFFD"_s)
        return u"----"_s;
    return u"%1"_s.arg(text.front().unicode(), 4, 16, QLatin1Char('0')).toUpper();
}

// What this build does, in the table's own lines.
QStringList observedTable()
{
    // These lines start with '#', which is how readTable() knows to pass over them.
    QStringList lines{
        u"# Code page 932 as the Linux build reads and writes it; tst_cp932 holds every build"_s,
        u"# to it. Written on Linux by: QUORVEL_WRITE_CP932_TABLE=<file> tst_cp932"_s,
        u"# read: each byte 00..FF alone; read LL: the pairs LL 40..7E, 80..FC; ---- is U+FFFD"_s,
        u"# write HH: the bytes of U+HH00..U+HHFF, - for a character that is refused"_s};
    QStringList singles;
    for (uint b = 0; b <= 0xFF; ++b)
        singles << hexOf(Cp932::decode(bytesOf(b)));
    lines << u"read: "_s + singles.join(u' ');
    for (uint lead = 0x81; lead <= 0xFC; ++lead) {
        if (!isLeadByte(lead))
            continue;
        QStringList pairs;
        for (const uint trail : trailBytes())
            pairs << hexOf(Cp932::decode(bytesOf(lead, trail)));
        lines << u"read %1: "_s.arg(hex2(lead)) + pairs.join(u' ');
    }
    for (uint high = 0; high <= 0xFF; ++high) {
        QStringList writes;
        // A row in which no character can be written is left out altogether. readTable() then has
        // no entries for it, which means the same as a row full of "-".
        bool any = false;
        for (uint low = 0; low <= 0xFF; ++low) {
            // The row gives the high byte and the position the low one: high 30 and low 42 make
            // U+3042.
            const char16_t ch = char16_t(high << 8 | low);
            // Half of a surrogate pair is no character by itself, so it is not handed to encode().
            // The empty result that stands in for it comes out as "-".
            const Cp932::Encoded encoded =
                QChar::isSurrogate(ch) ? Cp932::Encoded{} : Cp932::encode(QString(QChar(ch)));
            any |= encoded.ok() && !encoded.bytes.isEmpty();
            writes << (encoded.ok() && !encoded.bytes.isEmpty()
                           ? QString::fromLatin1(encoded.bytes.toHex().toUpper())
                           : u"-"_s);
        }
        if (any)
            lines << u"write %1: "_s.arg(hex2(high)) + writes.join(u' ');
    }
    return lines;
}

// The way back from hexOf(): "----" becomes U+FFFD, and "3042" becomes the one character U+3042.
QString characterOf(const QString& hex)
{
    return hex == u"----"_s ? u"\uFFFD"_s : QString(QChar(char16_t(hex.toUInt(nullptr, 16))));
}

// Gives nothing when the resource cannot be opened. The shape of the rows is not checked here; the
// caller that needs a full table compares the number of entries.
std::optional<Table> readTable()
{
    QFile file(u":/cp932.txt"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Table table;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw);
        if (line.startsWith(u'#') || line.isEmpty())
            continue;
        // For "read 81: 3000 ..." the head is {"read", "81"}, and the entries start two places
        // after the colon, past the space. A head of one word is the row of single bytes, whose
        // position is the byte itself.
        const qsizetype colon = line.indexOf(u':');
        const QStringList head = line.left(colon).split(u' ');
        const QStringList entries = line.mid(colon + 2).split(u' ');
        const uint first = head.size() > 1 ? head[1].toUInt(nullptr, 16) : 0;
        if (head[0] == u"read"_s && head.size() == 1) {
            for (uint b = 0; b < uint(entries.size()); ++b)
                table.reads.insert(bytesOf(b), characterOf(entries[b]));
        } else if (head[0] == u"read"_s) {
            // The position stands for a trail byte, not for the byte's value: entry 63 is trail
            // byte 80, because 7F has no entry. A row may hold no more than the 188 entries that
            // trailBytes() has.
            for (qsizetype i = 0; i < entries.size(); ++i)
                table.reads.insert(bytesOf(first, trailBytes()[i]), characterOf(entries[i]));
        } else if (head[0] == u"write"_s) {
            for (uint low = 0; low < uint(entries.size()); ++low) {
                // Refused characters get no entry, so looking one up later gives an empty byte
                // array.
                if (entries[low] != u"-"_s)
                    table.writes.insert(char16_t(first << 8 | low),
                                        QByteArray::fromHex(entries[low].toLatin1()));
            }
        }
    }
    return table;
}

// What the table says two bytes read as: a pair as itself, any other two bytes each alone.
QString expectedRead(const Table& table, uint a, uint b)
{
    const QByteArray pair = bytesOf(a, b);
    if (table.reads.contains(pair))
        return table.reads.value(pair);
    // Reached when the first byte is no lead byte or the second no trail byte. For 81 20 the
    // result is the reading of 81 alone followed by a space, so a stray lead byte does not swallow
    // what comes after it.
    return table.reads.value(bytesOf(a)) + table.reads.value(bytesOf(b));
}

// Spells a text out as code points for failure messages, where control characters and U+FFFD would
// be hard to tell apart.
QString shown(const QString& text)
{
    QStringList hex;
    for (const QChar ch : text)
        hex << u"U+%1"_s.arg(ch.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return hex.join(u' ');
}

} // namespace

// Qt Test runs each slot ending in _data first, and then the slot of the same name once for every
// row it added.
class TestCp932 : public QObject
{
    Q_OBJECT

private slots:
    void roundTrips_data();
    void roundTrips();
    void decodesBadBytesToOneReplacementEach_data();
    void decodesBadBytesToOneReplacementEach();
    void reportsFirstUnwritableCharacter_data();
    void reportsFirstUnwritableCharacter();
    void lookAlikesAreWrittenAsCodePage932sOwn_data();
    void lookAlikesAreWrittenAsCodePage932sOwn();
    void readsEveryOneAndTwoBytesAsTheTable();
    void writesEveryCharacterAsTheTable();
    void refusesEveryCharacterBeyondTheBasicPlane();
};

void TestCp932::roundTrips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("fullwidth tilde is 81 60") << u"～"_s << QByteArray("\x81\x60");
    QTest::newRow("thanks phrase")
        << u"[MS]a様、満へぇ～"_s
        << QByteArray("[MS]a\x97\x6c\x81\x41\x96\x9e\x82\xd6\x82\xa5\x81\x60");
    QTest::newRow("CRLF unchanged") << u"a\r\nb"_s << QByteArray("a\r\nb");
    QTest::newRow("half-width katakana") << u"ﾊﾞｰ"_s << QByteArray("\xca\xde\xb0");
    // Both lengths are given outright, since a NUL would otherwise end the literal after "a".
    QTest::newRow("NUL travels") << QString::fromUtf16(u"a\0b", 3) << QByteArray("a\0b", 3);
    QTest::newRow("empty") << u""_s << QByteArray();
    QTest::newRow("NEC special circled one") << u"①"_s << QByteArray("\x87\x40");
}

// Goes both ways, so a row here needs a text that its own bytes read back to. Characters that come
// back as a different one belong with the look-alikes.
void TestCp932::roundTrips()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const Cp932::Encoded encoded = Cp932::encode(text);
    QVERIFY(encoded.ok());
    QCOMPARE(encoded.bytes, bytes);
    QCOMPARE(Cp932::decode(bytes), text);
}

void TestCp932::decodesBadBytesToOneReplacementEach_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("lead byte cut off at the end") << QByteArray("[TR]\x81") << u"[TR]\uFFFD"_s;
    // 20 is no trail byte, so only 81 is replaced and the space is read on its own.
    QTest::newRow("lead byte before ASCII keeps the ASCII")
        << QByteArray("\x81 A") << u"\uFFFD A"_s;
    // 85 and 40 are in range for a pair, so they are used up together and give one U+FFFD, not one
    // and an "@".
    QTest::newRow("unmapped pair is one replacement") << QByteArray("\x85\x40z") << u"\uFFFDz"_s;
    // The literal is split because "b" is a hex digit and would be taken into the escape.
    QTest::newRow("undefined single byte") << QByteArray("a\xa0"
                                                         "b")
                                           << u"a\uFFFDb"_s;
    // FF lies past the last lead byte, FC, so the two do not pair up and each gets its own
    // replacement.
    QTest::newRow("two bad sequences") << QByteArray("\xff\xff") << u"\uFFFD\uFFFD"_s;
    // Bytes Windows alone reads as characters of its own (U+0080, U+F8F0..U+F8F3).
    QTest::newRow("80, A0, FD, FE, FF are no characters")
        << QByteArray("\x80\xa0\xfd\xfe\xff") << u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"_s;
    QTest::newRow("bad lead byte before a space keeps the space")
        << QByteArray("\x81 A\x9f\x7f") << u"\uFFFD A\uFFFD\x7f"_s;
}

void TestCp932::decodesBadBytesToOneReplacementEach()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Cp932::decode(bytes), text);
}

void TestCp932::reportsFirstUnwritableCharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("unwritable");

    // The whole code point is expected, not the first half of its surrogate pair.
    QTest::newRow("emoji after writable text") << u"へぇ😀x"_s << uint(0x1F600);
    QTest::newRow("first of two") << u"a€ü"_s << uint(0x20AC);
    QTest::newRow("hangul") << u"한"_s << uint(0xD55C);
    // Windows would write these as their nearest ASCII letter if asked for a best fit.
    QTest::newRow("accented letter") << u"caf\u00E9"_s << uint(0xE9);
    QTest::newRow("umlaut") << u"\u00FC"_s << uint(0xFC);
    QTest::newRow("broken bar") << u"|\u00A6"_s << uint(0xA6);
    QTest::newRow("copyright sign") << u"\u00A9"_s << uint(0xA9);
    QTest::newRow("replacement character") << u"a\uFFFD"_s << uint(0xFFFD);
    // glibc writes no byte at all for a tag character; it must not vanish from the text.
    QTest::newRow("tag character") << u"a\U000E0041b"_s << uint(0xE0041);
    // U+301C can be written, as 81 60, so the report must pass over it and name the euro sign.
    QTest::newRow("after a look-alike") << u"\u301C\u20AC"_s << uint(0x20AC);
    // Windows alone writes these, as bytes that are no characters anywhere else.
    QTest::newRow("C1 control 80") << u"a\u0080"_s << uint(0x80);
    QTest::newRow("private use F8F0") << u"\uF8F0"_s << uint(0xF8F0);
    QTest::newRow("private use F8F3") << u"\uF8F3"_s << uint(0xF8F3);
    QTest::newRow("zero width no-break space") << u"a\uFEFF"_s << uint(0xFEFF);
}

void TestCp932::reportsFirstUnwritableCharacter()
{
    QFETCH(QString, text);
    QFETCH(uint, unwritable);
    const Cp932::Encoded encoded = Cp932::encode(text);
    QVERIFY(!encoded.ok());
    // A refusal leaves no partial output, even when the text before the bad character could be
    // written.
    QVERIFY(encoded.bytes.isEmpty());
    QCOMPARE(uint(*encoded.unwritable), unwritable);
    QCOMPARE(uint(Cp932::firstUnwritable(text).value_or(0)), unwritable);
}

void TestCp932::lookAlikesAreWrittenAsCodePage932sOwn_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("readBack"); // what every station reads from those bytes

    // Split so that the digits do not run into the escape. The yen sign goes out as 5C, which
    // reads back as a backslash.
    QTest::newRow("yen sign is 5C") << u"\u00A5100"_s
                                    << QByteArray("\x5c"
                                                  "100")
                                    << u"\\100"_s;
    QTest::newRow("overline is 7E") << u"\u203E"_s << QByteArray("\x7e") << u"~"_s;
    QTest::newRow("wave dash is the fullwidth tilde")
        << u"\u3078\u3047\u301C"_s << QByteArray("\x82\xd6\x82\xa5\x81\x60")
        << u"\u3078\u3047\uFF5E"_s;
    QTest::newRow("minus sign") << u"\u2212"_s << QByteArray("\x81\x7c") << u"\uFF0D"_s;
    QTest::newRow("double vertical line") << u"\u2016"_s << QByteArray("\x81\x61") << u"\u2225"_s;
    QTest::newRow("cent sign") << u"\u00A2"_s << QByteArray("\x81\x91") << u"\uFFE0"_s;
    QTest::newRow("pound sign") << u"\u00A3"_s << QByteArray("\x81\x92") << u"\uFFE1"_s;
    QTest::newRow("not sign") << u"\u00AC"_s << QByteArray("\x81\xca") << u"\uFFE2"_s;
    QTest::newRow("em dash is the horizontal bar")
        << u"\u2014"_s << QByteArray("\x81\x5c") << u"\u2015"_s;
    // The Microsoft halves of the pairs are code page 932's own and stay as they are.
    QTest::newRow("Microsoft halves unchanged")
        << u"\uFF5E\uFF0D\u2225\uFFE0\uFFE1\uFFE2\u2015"_s
        << QByteArray("\x81\x60\x81\x7c\x81\x61\x81\x91\x81\x92\x81\xca\x81\x5c")
        << u"\uFF5E\uFF0D\u2225\uFFE0\uFFE1\uFFE2\u2015"_s;
}

void TestCp932::lookAlikesAreWrittenAsCodePage932sOwn()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readBack);
    const Cp932::Encoded encoded = Cp932::encode(typed);
    QVERIFY(encoded.ok());
    QCOMPARE(encoded.bytes, bytes);
    // The check made ahead of writing must agree with encode(), or a text that can be sent would
    // be reported as unwritable.
    QVERIFY(!Cp932::firstUnwritable(typed));
    QCOMPARE(Cp932::decode(bytes), readBack);
}

void TestCp932::readsEveryOneAndTwoBytesAsTheTable()
{
    // The file is written before anything is compared, so a new table can be had even when the
    // comparison fails. The comparison still reads the resource, not this file.
    if (const QString out = qEnvironmentVariable("QUORVEL_WRITE_CP932_TABLE"); !out.isEmpty()) {
        QFile file(out);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(observedTable().join(u'\n').toLatin1() + '\n');
    }
    const auto table = readTable();
    QVERIFY(table);
    // 256 single bytes and 60 rows of 188 pairs, 11536 in all. A missing pair has to be caught
    // here, because expectedRead() would quietly take it for two single bytes.
    QCOMPARE(table->reads.size(), 256 + 60 * 188);
    QStringList differences;
    // All 65536 two-byte inputs. Single bytes are covered by those that form no pair: 41 42 must
    // read as the two letters, one after the other.
    for (uint a = 0; a <= 0xFF; ++a) {
        for (uint b = 0; b <= 0xFF; ++b) {
            const QString read = Cp932::decode(bytesOf(a, b));
            const QString expected = expectedRead(*table, a, b);
            // Ten differences are enough to show a pattern; one wrong rule could otherwise fill
            // the message with thousands.
            if (read != expected && differences.size() < 10) {
                differences << u"%1 %2 reads %3, the table %4"_s.arg(a, 2, 16).arg(b, 2, 16).arg(
                    shown(read), shown(expected));
            }
        }
    }
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u"; "_s)));
}

void TestCp932::writesEveryCharacterAsTheTable()
{
    const auto table = readTable();
    QVERIFY(table);
    QStringList differences;
    // Counted in a uint, because a char16_t would wrap from FFFF to 0 and the loop would not end.
    for (uint code = 0; code <= 0xFFFF; ++code) {
        const char16_t ch = char16_t(code);
        if (QChar::isSurrogate(ch))
            continue;
        const Cp932::Encoded encoded = Cp932::encode(QString(QChar(ch)));
        const QByteArray expected = table->writes.value(ch);
        // A character without an entry must be refused and named as the culprit. The order
        // matters: the unwritable character is read only once the encoding is known to have
        // failed.
        const bool right = expected.isEmpty() ? !encoded.ok() && *encoded.unwritable == code
                                              : encoded.ok() && encoded.bytes == expected;
        // Code 0 is kept out of the list and checked by itself after the loop.
        if (!right && differences.size() < 10 && code != 0) {
            differences << u"U+%1 is written as %2, the table %3"_s.arg(code, 4, 16)
                               .arg(encoded.ok() ? QString::fromLatin1(encoded.bytes.toHex())
                                                 : u"refused"_s,
                                    expected.isEmpty() ? u"refused"_s
                                                       : QString::fromLatin1(expected.toHex()));
        }
    }
    // NUL is written as itself, which the table cannot tell from "refused".
    QCOMPARE(Cp932::encode(QString(QChar(u'\0'))).bytes, QByteArray(1, '\0'));
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u"; "_s)));
}

void TestCp932::refusesEveryCharacterBeyondTheBasicPlane()
{
    // The step of 0x101 takes 4081 code points from 10000 up to the last plane. The low byte moves
    // on by one each time, as in 10000, 10101, 10202, so the samples do not all share one ending.
    for (char32_t code = 0x10000; code <= 0x10FFFF; code += 0x101) {
        const Cp932::Encoded encoded = Cp932::encode(QString::fromUcs4(&code, 1));
        QVERIFY2(!encoded.ok() && *encoded.unwritable == code,
                 qPrintable(QString::number(code, 16)));
    }
}

// No application object is created; the conversions, the resource and the environment variable do
// without one.
QTEST_APPLESS_MAIN(TestCp932)
#include "tst_cp932.moc"
