/*
 * Checks the version dialog's texts, geometry and default button against fixed values, then, once
 * for each way of leaving it, that the dialog deletes itself. A QPointer turns null when its
 * object dies, and that is how the deletion is seen.
 */
#include "Version.h"
#include "frmAbout.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

using namespace Qt::StringLiterals;

// The version dialog.
class TestFrmAbout : public QObject
{
    Q_OBJECT

private slots:
    void versionDialog();
    void versionDialogIsDestroyedByOkEnterAndEscape_data();
    void versionDialogIsDestroyedByOkEnterAndEscape();
};

void TestFrmAbout::versionDialog()
{
    QPointer<frmAbout> d = new frmAbout();
    d->show();
    QCOMPARE(d->windowTitle(), u"Quorvelのﾊﾞｰｼﾞｮﾝ情報"_s);
    QCOMPARE(d->lblTitle->text(), u"Quorvel"_s);
    // Built from the three numbers, it must read as the version the package carries.
    QCOMPARE(d->lblVersion->text(), u"ﾊﾞｰｼﾞｮﾝ "_s + QLatin1String(Version::kText));
    QCOMPARE(d->geometry(), QRect(156, 129, 382, 190));
    QCOMPARE(d->cmdOK->geometry(), QRect(283, 152, 92, 23));
    QCOMPARE(d->picIcon->geometry(), QRect(16, 16, 32, 32));
    QVERIFY(d->cmdOK->isDefault());
    // Nothing dismissed the dialog in this test, so it has to be deleted by hand.
    delete d;
}

void TestFrmAbout::versionDialogIsDestroyedByOkEnterAndEscape_data()
{
    QTest::addColumn<int>("key"); // 0: click OK
    QTest::newRow("OK") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void TestFrmAbout::versionDialogIsDestroyedByOkEnterAndEscape()
{
    QFETCH(int, key);
    QPointer<frmAbout> d = new frmAbout();
    d->show();
    d->activateWindow();
    // Until the window is active, QApplication::focusWidget() may be null, and the key below would
    // have no target.
    QVERIFY(QTest::qWaitForWindowActive(d));
    if (key == 0)
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    // The deletion may wait for the event loop, so being hidden is enough here; the next line runs
    // the loop until the pointer is null.
    QVERIFY(!d || !d->isVisible());
    QTRY_VERIFY(d.isNull());
}

QTEST_MAIN(TestFrmAbout)
#include "tst_frmabout.moc"
