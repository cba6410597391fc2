/*
 * Drives FrmNewTri on screen with simulated keys and reads its widgets back. One test takes the
 * key and the focus from a table and checks whether the dialog hides; the other checks the opening
 * state, then how the text is set, protected and replaced. Both wait for an active window first,
 * since focus and keys depend on it.
 */
#include "FrmNewTri.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

using namespace Qt::StringLiterals;

// The dialog a trivia shared by a peer pops up in.
class TestFrmNewTri : public QObject
{
    Q_OBJECT

private slots:
    void triviaDialogIgnoresEscAndTakesEnter_data();
    void triviaDialogIgnoresEscAndTakesEnter();
    void triviaDialogShowsPlainTextReadOnly();
};

void TestFrmNewTri::triviaDialogIgnoresEscAndTakesEnter_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("onText"); // the focus in the text rather than on OK
    QTest::addColumn<bool>("hides");
    QTest::newRow("Esc on OK") << int(Qt::Key_Escape) << false << false;
    QTest::newRow("Esc in the text") << int(Qt::Key_Escape) << true << false;
    QTest::newRow("Enter on OK") << int(Qt::Key_Return) << false << true;
    QTest::newRow("keypad Enter on OK") << int(Qt::Key_Enter) << false << true;
    QTest::newRow("Enter in the text") << int(Qt::Key_Return) << true << true;
}

void TestFrmNewTri::triviaDialogIgnoresEscAndTakesEnter()
{
    QFETCH(int, key);
    QFETCH(bool, onText);
    QFETCH(bool, hides);
    // QPointer turns null if the dialog is deleted, so a hidden dialog can be told from a
    // destroyed one; the test deletes it at the end.
    QPointer<FrmNewTri> d = new FrmNewTri();
    d->setTriviaText(u"x"_s);
    d->show();
    d->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d));
    QWidget* target = onText ? static_cast<QWidget*>(d->TextTri) : d->OKButton;
    target->setFocus();
    // Qt reports the keypad's Enter as Key_Enter with KeypadModifier, the main one as Key_Return
    // without it.
    QTest::keyClick(target, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(!d->isVisible(), hides);
    QVERIFY(!d.isNull());
    // Enter in the text must confirm, not add a line break.
    QCOMPARE(d->TextTri->toPlainText(), u"x"_s);
    delete d;
}

void TestFrmNewTri::triviaDialogShowsPlainTextReadOnly()
{
    QPointer<FrmNewTri> d = new FrmNewTri();
    d->show();
    d->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d));
    QCOMPARE(d->windowTitle(), u"新しいトリビアを頂戴しました。"_s);
    QCOMPARE(d->geometry(), QRect(184, 250, 340, 155));
    QCOMPARE(d->TextTri->geometry(), QRect(24, 16, 289, 97));
    QCOMPARE(d->OKButton->geometry(), QRect(128, 120, 81, 25));
    QCOMPARE(QApplication::focusWidget(), d->OKButton);

    d->setTriviaText(u"<b>一</b>\r\n二"_s);
    // The tags stay as characters, and CR LF counts as one line break: two blocks, not three.
    QCOMPARE(d->TextTri->toPlainText(), u"<b>一</b>\n二"_s);
    QCOMPARE(d->TextTri->document()->blockCount(), 2);
    d->TextTri->setFocus();
    QTest::keyClicks(d->TextTri, u"zz"_s);
    QCOMPARE(d->TextTri->toPlainText(), u"<b>一</b>\n二"_s);
    d->setTriviaText(u"次"_s); // a new trivia replaces the text
    QCOMPARE(d->TextTri->toPlainText(), u"次"_s);

    QTest::keyClick(d->TextTri, Qt::Key_Return);
    QVERIFY(!d->isVisible());
    QVERIFY(!d.isNull()); // OK hides, it does not destroy
    delete d;
}

QTEST_MAIN(TestFrmNewTri)
#include "tst_frmnewtri.moc"
