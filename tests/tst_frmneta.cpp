/*
 * Drives the share dialog as a user would, by keys, clicks and window requests, and reads the
 * outcome from the datagrams an in-memory LAN recorded and from the dialog's own state. Each test
 * opens a fresh dialog through the Sharing fixture. Two ways of leaving are kept apart: sending or
 * cancelling hides the dialog, which keeps its text and place, while closing it through the window
 * system destroys it. Tests that depend on the focus first wait for the window to become active.
 */
#include "DesktopWindow.h"
#include "FrmNeta.h"
#include "MemoryLan.h"
#include "ModalCatcher.h"
#include "RecordingView.h"
#include "Settings.h"
#include "TriTray.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// An open dialog on a station that talks to an in-memory LAN. The order of the members matters:
// station is built from view and from lan's sockets, and dialog from station, so each must be
// declared after what it uses.
struct Sharing
{
    Sharing() : station(view, lan.socket(), lan.socket()), dialog(new FrmNeta(station))
    {
        // The name stored here is the one the announcement carries.
        Settings::store(u"10.9.9.255"_s, 5150, u"太郎"_s, QHostAddress(u"10.9.9.255"_s));
        dialog->show();
        dialog->activateWindow();
    }
    // The body runs before the members are destroyed, so the dialog goes while its station still
    // exists. If the dialog has already deleted itself, the pointer is null and delete does
    // nothing.
    ~Sharing() { delete dialog; }

    MemoryLan lan;
    RecordingView view;
    TriTray station;
    QPointer<FrmNeta> dialog;
};

// A text that is sent goes out as two datagrams, the [TR] one with the text and then this one.
const QString kAnnouncement = u"[MS]太郎様より新しいトリビアを頂戴しました。"_s;

} // namespace

// The share dialog: what it sends, its keys, and where it stands.
class TestFrmNeta : public QObject
{
    Q_OBJECT

private slots:
    void shareDialogLayout();
    void enterInTheTextSendsAndHidesKeepingTheText();
    void ctrlEnterTypesALineBreakSentAsCrLf();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void textHasTheFocusWheneverTheDialogOpens_data();
    void textHasTheFocusWheneverTheDialogOpens();
    void escapeDoesNothing();
    void cancelHidesAndSendsNothing();
    void emptyTextIsNotSentButBlanksAre();
    void unsendableTextIsRefused_data();
    void unsendableTextIsRefused();
    void controlCharactersAreSentAsTyped_data();
    void controlCharactersAreSentAsTyped();
    void closeButtonDestroysTheShareDialog();
    void shareDialogKeepsItsPlaceUntilClosed_data();
    void shareDialogKeepsItsPlaceUntilClosed();
};

void TestFrmNeta::shareDialogLayout()
{
    Sharing s;
    FrmNeta& d = *s.dialog;
    // QApplication::focusWidget(), read further down, is null while none of the application's
    // windows is active.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(d.windowTitle(), u"ネタ披露"_s);
    QCOMPARE(d.size(), QSize(321, 146));
    QCOMPARE(d.TextNeta->geometry(), QRect(8, 16, 241, 113));
    QCOMPARE(d.BtnCancel->geometry(), QRect(256, 40, 57, 41));
    QCOMPARE(d.BtnOK->geometry(), QRect(256, 88, 57, 41));
    QCOMPARE(d.BtnOK->text(), u"送信"_s);
    QCOMPARE(d.BtnCancel->text(), u"取消"_s);
    QVERIFY(d.BtnOK->isDefault());
    QCOMPARE(QApplication::focusWidget(), d.TextNeta);
    // Tab moves on from the text instead of being typed into it. The order is text, 送信, 取消, and
    // the tests that count Tab presses rely on it.
    QTest::keyClick(d.TextNeta, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), d.BtnOK);
    QTest::keyClick(d.BtnOK, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), d.BtnCancel);
}

void TestFrmNeta::enterInTheTextSendsAndHidesKeepingTheText()
{
    Sharing s;
    QTest::keyClicks(s.dialog->TextNeta, u"abc"_s);
    QTest::keyClick(s.dialog->TextNeta, Qt::Key_Return);
    QCOMPARE(s.lan.sentTexts(), (QStringList{u"[TR]abc"_s, kAnnouncement}));
    QVERIFY(!s.dialog->isVisible());
    s.dialog->show();
    QCOMPARE(s.dialog->TextNeta->toPlainText(), u"abc"_s); // nothing clears it
}

void TestFrmNeta::ctrlEnterTypesALineBreakSentAsCrLf()
{
    Sharing s;
    typeText(s.dialog->TextNeta, u"一"_s);
    QTest::keyClick(s.dialog->TextNeta, Qt::Key_Return, Qt::ControlModifier);
    typeText(s.dialog->TextNeta, u"二～"_s);
    // Ctrl+Enter only broke the line; plain Enter, here from the keypad, is what sends.
    QVERIFY(s.lan.sentTexts().isEmpty());
    QTest::keyClick(s.dialog->TextNeta, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(s.lan.sentTexts(), (QStringList{u"[TR]一\r\n二～"_s, kAnnouncement}));
    // Checks the bytes as well as the decoded text: in code page 932, 二 is 93 F1 and ～ is 81 60,
    // and the single line feed typed has become CR LF.
    QVERIFY(s.lan.sent.first().bytes.endsWith("\r\n\x93\xf1\x81\x60"));
}

void TestFrmNeta::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("tabs"); // Tab presses from the text
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("sent");
    QTest::newRow("Enter in the text sends") << 0 << int(Qt::Key_Return) << true;
    QTest::newRow("Enter on 送信 sends") << 1 << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter on 送信 sends") << 1 << int(Qt::Key_Enter) << true;
    QTest::newRow("Enter on 取消 cancels") << 2 << int(Qt::Key_Return) << false;
    QTest::newRow("keypad Enter on 取消 cancels") << 2 << int(Qt::Key_Enter) << false;
    QTest::newRow("Space on 取消 cancels") << 2 << int(Qt::Key_Space) << false;
}

void TestFrmNeta::enterPressesTheFocusedButton()
{
    QFETCH(int, tabs);
    QFETCH(int, key);
    QFETCH(bool, sent);
    Sharing s;
    QVERIFY(QTest::qWaitForWindowActive(s.dialog));
    QTest::keyClicks(s.dialog->TextNeta, u"x"_s);
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    const QWidget* inTabOrder[] = {s.dialog->TextNeta, s.dialog->BtnOK, s.dialog->BtnCancel};
    // The number of Tab presses is the index: 0 is the text, 1 is 送信 and 2 is 取消. A changed tab
    // order fails here, before the key is blamed.
    QCOMPARE(focused, inTabOrder[tabs]);
    const auto modifier = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(focused, Qt::Key(key), modifier);
    if (key == Qt::Key_Space) // a button takes Space on its release
        QTest::keyRelease(focused, Qt::Key_Space);
    QCOMPARE(s.lan.sentTexts(), sent ? (QStringList{u"[TR]x"_s, kAnnouncement}) : QStringList());
    QVERIFY(!s.dialog->isVisible());
    // Sent or cancelled, the dialog is only hidden, so its text must still be there.
    QCOMPARE(s.dialog->TextNeta->toPlainText(), u"x"_s);
}

void TestFrmNeta::textHasTheFocusWheneverTheDialogOpens_data()
{
    QTest::addColumn<int>("tabs");
    QTest::newRow("after 送信") << 1;
    QTest::newRow("after 取消") << 2;
}

void TestFrmNeta::textHasTheFocusWheneverTheDialogOpens()
{
    QFETCH(int, tabs);
    Sharing s;
    QVERIFY(QTest::qWaitForWindowActive(s.dialog));
    QTest::keyClicks(s.dialog->TextNeta, u"old"_s);
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Pressing the button that has the focus hides the dialog with the focus left on that button,
    // the state from which reopening must bring it back to the text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!s.dialog->isVisible());
    // Opened again as the tray menu opens it.
    s.dialog->show();
    s.dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(s.dialog));
    // This asks the dialog for its own focus child, which it remembers even when the window is not
    // active.
    QCOMPARE(s.dialog->focusWidget(), s.dialog->TextNeta);
    QCOMPARE(s.dialog->TextNeta->toPlainText(), u"old"_s); // the text stays
    QVERIFY(s.dialog->BtnOK->isDefault());
    // Keys pressed on the window go where its focus is.
    QTest::keyClick(s.dialog->windowHandle(), Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End has put the cursor after "old", so the character is appended wherever the cursor
    // stood on opening.
    QTest::keyClick(s.dialog->windowHandle(), '!');
    QCOMPARE(s.dialog->TextNeta->toPlainText(), u"old!"_s);
}

void TestFrmNeta::escapeDoesNothing()
{
    Sharing s;
    QVERIFY(QTest::qWaitForWindowActive(s.dialog));
    s.dialog->TextNeta->setPlainText(u"x"_s);
    QTest::keyClick(s.dialog->TextNeta, Qt::Key_Escape);
    // The key goes once to the text and once to the dialog itself, as either could act on it.
    QTest::keyClick(s.dialog, Qt::Key_Escape);
    // The pointer is tested first because a dialog that closed would be destroyed, not just
    // hidden.
    QVERIFY(s.dialog && s.dialog->isVisible());
    QVERIFY(s.lan.sentTexts().isEmpty());
}

void TestFrmNeta::cancelHidesAndSendsNothing()
{
    Sharing s;
    s.dialog->TextNeta->setPlainText(u"kept"_s);
    QTest::mouseClick(s.dialog->BtnCancel, Qt::LeftButton);
    QVERIFY(!s.dialog->isVisible());
    QVERIFY(s.lan.sentTexts().isEmpty());
    QCOMPARE(s.dialog->TextNeta->toPlainText(), u"kept"_s);
}

void TestFrmNeta::emptyTextIsNotSentButBlanksAre()
{
    Sharing s;
    QTest::mouseClick(s.dialog->BtnOK, Qt::LeftButton);
    QVERIFY(s.lan.sentTexts().isEmpty());
    // With nothing typed, the button hides the dialog just as after a send, without a message.
    QVERIFY(!s.dialog->isVisible());
    s.dialog->show();
    s.dialog->TextNeta->setPlainText(u" \n"_s);
    QTest::mouseClick(s.dialog->BtnOK, Qt::LeftButton);
    // The text is not trimmed: one space and a line break count as content and go out as a space
    // and CR LF.
    QCOMPARE(s.lan.sentTexts(), (QStringList{u"[TR] \r\n"_s, kAnnouncement}));
}

void TestFrmNeta::unsendableTextIsRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // The message names the first character that cannot be written, although € cannot be either.
    // The emoji takes two UTF-16 units but must be reported as one character, U+1F600.
    QTest::newRow("character code page 932 cannot write")
        << u"へぇ😀€"_s << u"送信できない文字が含まれています。「😀」(U+1F600)"_s;
    // One byte too many: 65504 letters and the 4 bytes of the tag make 65508, and a UDP datagram
    // over IPv4 carries at most 65507.
    QTest::newRow("longer than one datagram") << QString(65504, u'a') << u"ネタが長すぎます。"_s;
    QTest::newRow("long once its line breaks are CR LF")
        << QString(65500, u'a') + u"\n\n\n\n"_s << u"ネタが長すぎます。"_s;
    QTest::newRow("100,000 letters") << QString(100000, u'a') << u"ネタが長すぎます。"_s;
    // Each kanji takes two bytes in code page 932, so this comes to 200,000 bytes.
    QTest::newRow("100,000 kanji") << QString(100000, u'漢') << u"ネタが長すぎます。"_s;
    QTest::newRow("100,000 line breaks") << QString(100000, u'\n') << u"ネタが長すぎます。"_s;
}

void TestFrmNeta::unsendableTextIsRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    Sharing s;
    s.dialog->TextNeta->setPlainText(text);
    // Has to exist before the click, because a modal box would hold the click up until someone
    // answers it.
    ModalCatcher catcher;
    QTest::mouseClick(s.dialog->BtnOK, Qt::LeftButton);
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes.first().text, message);
    QCOMPARE(catcher.boxes.first().title, u"エラー"_s);
    // After a refusal the dialog stays open with the text untouched, so the user can correct it;
    // only then is nothing lost.
    QVERIFY(s.dialog->isVisible());
    QCOMPARE(s.dialog->TextNeta->toPlainText(), text);
    QVERIFY(s.lan.sentTexts().isEmpty());
}

void TestFrmNeta::controlCharactersAreSentAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire"); // after the tag

    QTest::newRow("escape sequence and bell")
        << u"\u001b[31m赤\u0007"_s << QByteArray("\x1b[31m\x90\xd4\x07");
    QTest::newRow("tab, vertical tab and form feed")
        << u"a\tb\u000bc\u000cd"_s << QByteArray("a\tb\vc\fd");
    // The length is given on both sides because the text contains a NUL, where a plain string
    // would end. The four units are a, NUL, b and DEL.
    QTest::newRow("NUL and DEL") << QString::fromUtf16(u"a\0b\u007f", 4)
                                 << QByteArray("a\0b\x7f", 4);
    // Exactly fits: 65503 bytes and the 4 of the tag make 65507.
    QTest::newRow("largest text that fits")
        << QString(65503, u'\u0001') << QByteArray(65503, '\x01');
}

void TestFrmNeta::controlCharactersAreSentAsTyped()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    Sharing s;
    s.dialog->TextNeta->setPlainText(text);
    ModalCatcher catcher;
    QTest::mouseClick(s.dialog->BtnOK, Qt::LeftButton);
    QVERIFY(catcher.boxes.isEmpty());
    // The text and its announcement, with no message box before them.
    QCOMPARE(s.lan.sent.size(), 2);
    QCOMPARE(s.lan.sent.first().bytes, "[TR]" + wire);
    QVERIFY(!s.dialog->isVisible());
}

void TestFrmNeta::closeButtonDestroysTheShareDialog()
{
    Sharing s;
    QVERIFY(QTest::qWaitForWindowExposed(s.dialog));
    // Takes the path of the title bar's close button, a request from the window system, rather
    // than calling the widget directly.
    s.dialog->windowHandle()->close();
    QTRY_VERIFY(s.dialog.isNull());
}

void TestFrmNeta::shareDialogKeepsItsPlaceUntilClosed_data()
{
    QTest::addColumn<QString>("hiddenBy");
    QTest::addColumn<QString>("text");
    QTest::newRow("取消") << u"取消"_s << u"kept"_s;
    QTest::newRow("送信 with nothing typed") << u"送信"_s << QString();
    QTest::newRow("送信 with a text") << u"送信"_s << u"sent"_s;
}

void TestFrmNeta::shareDialogKeepsItsPlaceUntilClosed()
{
    QFETCH(QString, hiddenBy);
    QFETCH(QString, text);
    // Where the window system puts a new window of this kind that nobody placed.
    QWidget unplaced(nullptr, DesktopWindow::fixedDialog());
    // Where a window manager puts a window can depend on its size and kind, so the probe has the
    // dialog's own.
    unplaced.setFixedSize(321, 146);
    unplaced.show();
    QVERIFY(QTest::qWaitForWindowExposed(&unplaced));
    const QPoint defaultPlace = unplaced.frameGeometry().topLeft();
    // Out of the way before the dialog opens, since a window manager may place a new window so as
    // to avoid those on screen.
    unplaced.hide();

    Sharing s;
    QVERIFY(QTest::qWaitForWindowExposed(s.dialog));
    QCOMPARE(s.dialog->frameGeometry().topLeft(), defaultPlace); // not centred
    const QPoint userPlace(18, 28);
    QVERIFY(userPlace != defaultPlace);
    s.dialog->windowHandle()->setFramePosition(userPlace); // the user drags it there
    // The window system moves the window in its own time, so the new place has to be waited for.
    QTRY_COMPARE(s.dialog->frameGeometry().topLeft(), userPlace);
    s.dialog->TextNeta->setPlainText(text);
    QTest::mouseClick(hiddenBy == u"取消"_s ? s.dialog->BtnCancel : s.dialog->BtnOK,
                      Qt::LeftButton);
    QVERIFY(!s.dialog->isVisible());
    // Twice, because a place restored slightly off, by the height of the title bar for instance,
    // would drift further each time.
    for (int again = 0; again < 2; ++again) {
        s.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.dialog));
        QCOMPARE(s.dialog->frameGeometry().topLeft(), userPlace);
        QCOMPARE(s.dialog->TextNeta->toPlainText(), text);
        QTest::mouseClick(s.dialog->BtnCancel, Qt::LeftButton);
    }

    // Closed, it is gone; the next one starts empty at the default place.
    s.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.dialog));
    s.dialog->windowHandle()->close();
    QTRY_VERIFY(s.dialog.isNull());
    // Kept in the fixture's pointer, so its destructor deletes this second dialog too.
    s.dialog = new FrmNeta(s.station);
    s.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.dialog));
    // The place the user chose belonged to the closed dialog and must not pass to the new one.
    QCOMPARE(s.dialog->frameGeometry().topLeft(), defaultPlace);
    QVERIFY(s.dialog->TextNeta->toPlainText().isEmpty());
}

QTEST_MAIN(TestFrmNeta)
#include "tst_frmneta.moc"
