#include "LabelRows.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {
size_t sameForAll(const QString&)
{
    return 42;
}
size_t byFirstCharacter(const QString& label)
{
    return label.isEmpty() ? 0 : label.front().unicode();
}
} // namespace

class TestLabelRows : public QObject
{
    Q_OBJECT

private slots:
    void findsEveryLabelAtItsRow_data();
    void findsEveryLabelAtItsRow();
};

// Each hash in turn: the program's own, one under which every label collides, and one
// under which some do; the rows found must be the same under all three.
void TestLabelRows::findsEveryLabelAtItsRow_data()
{
    QTest::addColumn<quintptr>("hash");
    QTest::newRow("seeded hash") << quintptr(0);
    QTest::newRow("every hash the same") << quintptr(&sameForAll);
    QTest::newRow("hashes shared by some") << quintptr(&byFirstCharacter);
}

void TestLabelRows::findsEveryLabelAtItsRow()
{
    QFETCH(quintptr, hash);
    LabelRows rows = hash ? LabelRows(reinterpret_cast<LabelRows::Hash>(hash)) : LabelRows();
    const QStringList labels{u"太郎"_s, u"太郎 "_s, u"花子"_s, u""_s,  u"a"_s,
                             u"A"_s,    u"ab"_s,    u"太"_s,   u"x:"_s};
    for (const QString& label : labels) {
        QCOMPARE(rows.find(label), -1);
        const int row = rows.add(label);
        QCOMPARE(row, rows.size() - 1);
    }
    for (int row = 0; row < labels.size(); ++row)
        QCOMPARE(rows.find(labels[row]), row);
    for (const QString& unknown : {u"太郎  "_s, u"b"_s, u"花"_s, u"x"_s})
        QCOMPARE(rows.find(unknown), -1);
    QCOMPARE(rows.size(), labels.size());

    // Enough more that the table grows several times: every row is still found after each.
    QStringList more = labels;
    for (int i = 0; i < 1000; ++i) {
        const QString label = u"ユーザー%1"_s.arg(i);
        QCOMPARE(rows.find(label), -1);
        QCOMPARE(rows.add(label), more.size());
        more << label;
        if ((i & (i + 1)) == 0) { // after 1, 3, 7, ... more: around each growth
            for (int row = 0; row < more.size(); ++row)
                QCOMPARE(rows.find(more[row]), row);
        }
    }
    for (int row = 0; row < more.size(); ++row)
        QCOMPARE(rows.find(more[row]), row);
    QCOMPARE(rows.find(u"ユーザー1000"_s), -1);
}

QTEST_APPLESS_MAIN(TestLabelRows)
#include "tst_labelrows.moc"