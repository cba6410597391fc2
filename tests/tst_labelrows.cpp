#include "LabelRows.h"

#include <QTest>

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
    const QStringList labels{u"太郎"_qs, u"太郎 "_qs, u"花子"_qs, u""_qs,  u"a"_qs,
                             u"A"_qs,    u"ab"_qs,    u"太"_qs,   u"x:"_qs};
    for (const QString& label : labels) {
        QCOMPARE(rows.find(label), -1);
        const int row = rows.add(label);
        QCOMPARE(row, rows.size() - 1);
    }
    for (int row = 0; row < labels.size(); ++row)
        QCOMPARE(rows.find(labels[row]), row);
    for (const QString& unknown : {u"太郎  "_qs, u"b"_qs, u"花"_qs, u"x"_qs})
        QCOMPARE(rows.find(unknown), -1);
    QCOMPARE(rows.size(), labels.size());
}

QTEST_APPLESS_MAIN(TestLabelRows)
#include "tst_labelrows.moc"
