/*
 * Runs a whole Program on an in-memory network with a clock moved by hand, and checks what its
 * tray menu, windows and datagrams do. A test builds a Running and calls start(), which blocks in
 * modal dialogs while StartupUser answers them from a timer. The test then feeds datagrams with
 * receive(), calls trayActivated() or triggers menu actions, and looks at the windows, at lan.sent
 * and at the g_ settings. Time-dependent behaviour moves on only when a test advances the clock,
 * so interval limits can be hit exactly.
 */
#include "MockClock.h"
#include "ProgramOnLan.h"
#include "RecordingView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// A session without a notification service, whatever bus the tests run beside.
class NoNotificationService : public DesktopNotifier
{
public:
    bool available() const override { return false; }
};

// Plays the user at start-up: fills the settings dialog from a script each time it comes
// up, and notes and closes every message box.
class StartupUser : public QObject
{
public:
    // The raw texts to type into the dialog, so a script can hold input that is not a clean
    // number, such as the port "5150.9".
    struct Entry
    {
        QString addr, user, port;
    };

    // Entries are used from the front, one for each time the dialog is answered. An empty script
    // leaves the dialog open, so it suits tests that do not call start().
    explicit StartupUser(QList<Entry> script) : m_script(std::move(script))
    {
        // A timer is what can act here: start() does not return while a dialog is up, but the
        // event loop running underneath the dialog still fires timeouts.
        connect(&m_timer, &QTimer::timeout, this, &StartupUser::poll);
        m_timer.start(10);
    }

    // Kept in order of appearance, so tests can index it: a refused port gives dialog, box, dialog
    // at 0, 1 and 2.
    QStringList seen; // "dialog:addr|user|port" as found, "box:text"

private:
    void poll()
    {
        // Looks at modal widgets alone, so the non-modal boxes that report problems later stay
        // open for the tests to inspect.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << u"box:"_s + box->text();
            // The box must have an Ok button, because button() returns null for one that is
            // absent.
            box->button(QMessageBox::Ok)->click();
        } else if (auto* prop = qobject_cast<FrmProp*>(modal)) {
            // A dialog that is not on screen yet is left for a later tick.
            if (!prop->isVisible() || m_script.isEmpty())
                return;
            // Noted before the fields are overwritten, so seen holds what the program offered and
            // not what the script typed.
            seen << u"dialog:%1|%2|%3"_s.arg(prop->TextAddr->text(), prop->TextUser->text(),
                                             prop->TextPort->text());
            // Taken off the script before OK is clicked, so the next time the dialog comes up it
            // gets the next entry.
            const Entry e = m_script.takeFirst();
            prop->TextAddr->setText(e.addr);
            prop->TextUser->setText(e.user);
            prop->TextPort->setText(e.port);
            prop->OKButton->click();
        }
    }

    QList<Entry> m_script;
    QTimer m_timer;
};

// One program with its surroundings. The member order matters: lan and clock come before program
// because options() hands them over by reference and address, and being destroyed in reverse order
// they also outlive it. The user's timer exists before a test can call start().
struct Running
{
    explicit Running(QList<StartupUser::Entry> script = {{u"10.9.9.255"_s, u"太郎"_s, u"5150"_s}},
                     bool hostFoldsDoubleClick = false)
        : program(options(lan, clock, hostFoldsDoubleClick)), user(std::move(script))
    {
        // Exit sets a flag in place of ending the process, so a test can go on and look at what
        // was sent.
        program.endProgram = [this] { ended = true; };
    }

    static Program::Options options(MemoryLan& lan, MockClock& clock, bool hostFoldsDoubleClick)
    {
        Program::Options o = optionsOnLan(lan);
        // Borrowed, not owned: the clock stays a member of Running, where tests advance it.
        o.clock = &clock;
        // Captured by value, since the parameter is gone by the time the program asks.
        o.hostFoldsDoubleClick = [hostFoldsDoubleClick] { return hostFoldsDoubleClick; };
        o.notifier = std::make_unique<NoNotificationService>();
        return o;
    }

    void receive(const QString& text) { receiveOnLan(lan, text); }

    MemoryLan lan;
    MockClock clock;
    Program program;
    StartupUser user;
    bool ended = false;
};

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row and reads its values with QFETCH. The tests build their own Running, so no window, clock or
// network carries over from one to the next.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void trayMenuItems();
    void popupItemFlipsFlagAndCheckMarkTogether();
    void startUpStoresSettingsAndSendsNothing();
    void bindFailureShowsReasonAndAsksAgainWithTextsKept();
    void triviaPopsUpTheSetAndTheText();
    void triviaWithPopupOffShowsNothing();
    void doubleClickShowsTheThreeOtherClicksNothing();
    void twoQuickClicksOfAStatusNotifierHostAreADoubleClick();
    void oneActivateOfAHostThatFoldsDoubleClicksShowsTheWindows();
    void withoutNotificationAreaThePanelOffersTheMenu();
    void menuKeysOnThePanelOpenTheTrayMenu_data();
    void menuKeysOnThePanelOpenTheTrayMenu();
    void receivedTriviaLeavesTheKeyboardWhereItIs();
    void closedDialogGivesTheKeyboardBack_data();
    void closedDialogGivesTheKeyboardBack();
    void menuOpensOnItsFirstItemFromTheKeysOnly_data();
    void menuOpensOnItsFirstItemFromTheKeysOnly();
    void popupItemOffDrawsNothingWhereTheMarkWas();
    void reactionPanelCannotBeClosedByTheWindowManager();
    void exitEndsWithoutSendingEvenWithShareDialogOpen();
    void failedSendsAreReportedAtMostOncePerInterval();
    void withoutNotificationAreaAProblemShowsOneBoxAndATipLineUntilItEnds();
    void peerTextIsShownAsPlainText_data();
    void peerTextIsShownAsPlainText();
};

void TestProgram::trayMenuItems()
{
    // No start() here, so the empty script is enough: the menu is complete once the Program is
    // constructed.
    Running r(QList<StartupUser::Entry>{});
    QStringList captions;
    for (const QAction* action : r.program.TrayMenu.actions()) {
        QVERIFY(!action->isSeparator());
        captions << action->text();
    }
    // Compares the whole list, so a moved, added or missing item fails as well as a changed
    // caption. The ampersands belong to the texts and mark the access keys.
    QCOMPARE(captions, (QStringList{u"ポップアップ(&P)"_s, u"ネタ披露(&D)"_s, u"バージョン情報"_s,
                                    u"終了(&X)"_s}));
    QVERIFY(r.program.mnuPopup->isCheckable());
    QVERIFY(r.program.mnuPopup->isChecked());
}

void TestProgram::popupItemFlipsFlagAndCheckMarkTogether()
{
    Running r;
    r.program.start();
    QVERIFY(r.program.station().m_Popup);
    // The flag and the mark are two separate states, so both are checked after each trigger;
    // checking one would miss the two drifting apart.
    r.program.mnuPopup->trigger();
    QVERIFY(!r.program.mnuPopup->isChecked());
    QVERIFY(!r.program.station().m_Popup);
    r.program.mnuPopup->trigger();
    QVERIFY(r.program.mnuPopup->isChecked());
    QVERIFY(r.program.station().m_Popup);
}

void TestProgram::startUpStoresSettingsAndSendsNothing()
{
    // The port is typed with a fraction to show that it is cut off: "5150.9" must end up as 5150,
    // not 5151.
    Running r({{u"10.9.9.255"_s, u"太郎"_s, u"5150.9"_s}});
    r.program.start();
    QCOMPARE(r.user.seen.size(), 1);
    // Checks the name and port offered before the user typed anything; the address in front of
    // them is left out of the comparison.
    QVERIFY(r.user.seen.first().endsWith(u"|ユーザ名|5150"_s));
    QCOMPARE(g_BroadcastAddr, u"10.9.9.255"_s);
    QCOMPARE(g_UserName, u"太郎"_s);
    QCOMPARE(g_Port, qint16(5150));
    QVERIFY(r.program.station().polling());
    QVERIFY(!r.program.settingsDialog().isVisible());
    for (int i = 0; i < 20; ++i) // whatever start-up queued has been delivered
        QCoreApplication::processEvents();
    QVERIFY(r.lan.sent.isEmpty());
}

void TestProgram::bindFailureShowsReasonAndAsksAgainWithTextsKept()
{
    MemoryLan* lan = nullptr;
    // The first entry asks for the port that is taken, the second for a free one. That makes three
    // things to see: the dialog, the error box, and the dialog again.
    Running r({{u"10.9.9.255"_s, u"太郎"_s, u"5150"_s}, {u"10.9.9.255"_s, u"太郎"_s, u"5151"_s}});
    lan = &r.lan;
    // The socket must stay alive until the end of the test, as it is what keeps 5150 occupied on
    // this network.
    auto holder = lan->socket(); // another program holds 5150
    QVERIFY(holder->Bind(5150));
    r.program.start();
    QCOMPARE(r.user.seen.size(), 3);
    QVERIFY(r.user.seen[1].startsWith(
        u"box:ポート番号 5150 を開けませんでした。別のポート番号を入力してください。\n"_s));
    // With "box:" and the line break the fixed text above is 43 characters, so a size above 60
    // means at least 18 more follow it.
    QVERIFY(r.user.seen[1].size() > 60); // the system's reason follows
    // The second dialog still shows the refused port 5150, so the user has one field to correct
    // and nothing to retype.
    QCOMPARE(r.user.seen[2], u"dialog:10.9.9.255|太郎|5150"_s);
    QCOMPARE(g_Port, qint16(5151));
    QVERIFY(r.program.station().polling());
}

void TestProgram::triviaPopsUpTheSetAndTheText()
{
    Running r;
    r.program.start();
    r.program.windows().hideAll(); // the no-tray start shows them here
    // The second line holds markup and the break is CRLF: the dialog must show the tags as typed
    // characters, and its plain text gives the break back as a single \n.
    r.receive(u"[TR]へぇ\r\n<b>二行目</b>"_s);
    QVERIFY(r.program.windows().message().isVisible());
    QVERIFY(r.program.windows().result().isVisible());
    QVERIFY(r.program.windows().button().isVisible());
    QVERIFY(r.program.triviaDialog() && r.program.triviaDialog()->isVisible());
    QCOMPARE(r.program.triviaDialog()->TextTri->toPlainText(), u"へぇ\n<b>二行目</b>"_s);
    // A trivia is answered with this station's own count, which starts at 0.
    QCOMPARE(r.lan.sentTexts(), QStringList{u"[HE]太郎:0"_s});
    // The count came back to this station's own bar.
    QCOMPARE(r.program.windows().result().ResultListView->count(), 1);
    // A second trivia must reuse the open dialog. Comparing the pointers shows that no other one
    // was made, and the text shows that the old trivia was replaced.
    FrmNewTri* first = r.program.triviaDialog();
    r.receive(u"[TR]次"_s);
    QCOMPARE(r.program.triviaDialog(), first);
    QCOMPARE(first->TextTri->toPlainText(), u"次"_s);
}

void TestProgram::triviaWithPopupOffShowsNothing()
{
    Running r;
    r.program.start();
    r.program.windows().hideAll();
    // Turning the item off silences the windows and nothing else: the count still goes out and the
    // message still reaches the log, as the last two checks show.
    r.program.mnuPopup->trigger();
    r.receive(u"[TR]x"_s);
    r.receive(u"[MS]太郎様より新しいトリビアを頂戴しました。"_s);
    QVERIFY(!r.program.windows().message().isVisible());
    QVERIFY(!r.program.windows().result().isVisible());
    QVERIFY(!r.program.triviaDialog());
    // One reply for two datagrams: the trivia is answered, the message is not.
    QCOMPARE(r.lan.sentTexts(), QStringList{u"[HE]太郎:0"_s});
    QCOMPARE(r.program.windows().message().ListMessage->item(0)->text(),
             u"太郎様より新しいトリビアを頂戴しました。"_s);
}

void TestProgram::doubleClickShowsTheThreeOtherClicksNothing()
{
    Running r;
    r.program.start();
    DisplayWindows& w = r.program.windows();
    w.hideAll();
    // Trigger is in the list once on purpose. Two of them without moving the clock would count as
    // a double-click and show the windows.
    for (auto reason :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
        r.program.trayActivated(reason);
        QVERIFY(!w.result().isVisible() && !w.button().isVisible() && !w.message().isVisible());
    }
    r.program.trayActivated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w.result().isVisible() && w.button().isVisible() && w.message().isVisible());
    r.program.trayActivated(QSystemTrayIcon::DoubleClick); // never hides
    QVERIFY(w.result().isVisible() && w.button().isVisible() && w.message().isVisible());
    QVERIFY(r.lan.sent.isEmpty());
}

void TestProgram::twoQuickClicksOfAStatusNotifierHostAreADoubleClick()
{
    Running r;
    r.program.start();
    DisplayWindows& w = r.program.windows();
    w.hideAll();
    r.program.trayActivated(QSystemTrayIcon::Trigger);
    // One millisecond past the limit, so the next click no longer pairs with the first.
    r.clock.advance(QApplication::doubleClickInterval() + 1);
    r.program.trayActivated(QSystemTrayIcon::Trigger); // too late: two single clicks
    QVERIFY(!w.result().isVisible());
    // The clock has not moved since the late click, so this one pairs with it. A click that comes
    // too late is therefore not dropped but becomes the first of a new pair.
    r.program.trayActivated(QSystemTrayIcon::Trigger);
    QVERIFY(w.result().isVisible() && w.button().isVisible() && w.message().isVisible());

    // An XEmbed double-click, Trigger then DoubleClick, shows them once and leaves no
    // click behind to pair with the next one.
    w.hideAll();
    r.program.trayActivated(QSystemTrayIcon::Trigger);
    r.program.trayActivated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w.result().isVisible());
    w.hideAll();
    // Comes at the same clock time as the Trigger before the DoubleClick. Had that one been left
    // pending, this single click would complete a pair and show the windows.
    r.program.trayActivated(QSystemTrayIcon::Trigger);
    QVERIFY(!w.result().isVisible());
}

void TestProgram::oneActivateOfAHostThatFoldsDoubleClicksShowsTheWindows()
{
    // The second argument makes the hostFoldsDoubleClick option answer true, so a single Trigger
    // has to be enough.
    Running r({{u"10.9.9.255"_s, u"太郎"_s, u"5150"_s}}, true);
    r.program.start();
    DisplayWindows& w = r.program.windows();
    w.hideAll();
    // GNOME's extension: one Activate for a whole double-click.
    r.program.trayActivated(QSystemTrayIcon::Trigger);
    QVERIFY(w.result().isVisible() && w.button().isVisible() && w.message().isVisible());
    r.program.trayActivated(QSystemTrayIcon::Trigger); // never hides
    QVERIFY(w.result().isVisible() && w.button().isVisible() && w.message().isVisible());
    // The menu and the middle button still do nothing of the kind.
    w.hideAll();
    r.program.trayActivated(QSystemTrayIcon::MiddleClick);
    QVERIFY(!w.result().isVisible());
    QVERIFY(r.lan.sent.isEmpty());
}

void TestProgram::withoutNotificationAreaThePanelOffersTheMenu()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("this platform has a notification area");
    Running r;
    r.program.start();
    DisplayWindows& w = r.program.windows();
    QVERIFY(w.result().isVisible() && w.button().isVisible() && w.message().isVisible());
    bool menuShown = false;
    // Armed before the event is sent, because the menu runs an event loop of its own: sendEvent()
    // returns after the menu has closed, and something inside that loop has to look at it and
    // close it.
    QTimer::singleShot(50, &r.program, [&] {
        menuShown = r.program.TrayMenu.isVisible();
        r.program.TrayMenu.close();
    });
    FrmButton& panel = w.button();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            panel.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&panel, &event);
    QVERIFY(menuShown);
}

void TestProgram::menuKeysOnThePanelOpenTheTrayMenu_data()
{
    QTest::addColumn<bool>("started"); // started here: no notification area, the panel shown
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("opens");
    // Four key combinations in two modes make eight rows. The expected result depends on the key
    // and not on the mode.
    for (const bool started : {false, true}) {
        const char* mode = started ? "without a notification area" : "beside a tray icon";
        QTest::addRow("Menu key, %s", mode) << started << int(Qt::Key_Menu) << 0 << true;
        QTest::addRow("Shift+F10, %s", mode)
            << started << int(Qt::Key_F10) << int(Qt::ShiftModifier) << true;
        QTest::addRow("F10 alone, %s", mode) << started << int(Qt::Key_F10) << 0 << false;
        // Shift has to be the sole modifier: an extra Ctrl makes it another shortcut, which must
        // not open the menu.
        QTest::addRow("Ctrl+Shift+F10, %s", mode)
            << started << int(Qt::Key_F10) << int(Qt::ShiftModifier | Qt::ControlModifier) << false;
    }
}

void TestProgram::menuKeysOnThePanelOpenTheTrayMenu()
{
    QFETCH(bool, started);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, opens);
    if (started && QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("this platform has a notification area");
    Running r;
    // In the other mode the program is not started and the panel is shown by hand below, so the
    // keys must work without anything start() does.
    if (started)
        r.program.start();
    FrmButton& panel = r.program.windows().button();
    panel.show();
    panel.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    int shown = 0;
    // Counts openings and closes the menu on the next turn of its event loop; otherwise keyClick()
    // would not return.
    connect(&r.program.TrayMenu, &QMenu::aboutToShow, &r.program, [&] {
        ++shown;
        QTimer::singleShot(0, &r.program, [&] { r.program.TrayMenu.close(); });
    });
    // Sent to the window and not to a widget, so the key finds its way through focus and shortcuts
    // as a real one does.
    QTest::keyClick(panel.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(shown, opens ? 1 : 0);
    // X11 follows the Menu key with a context menu request; the menu is open already.
    QContextMenuEvent echo(QContextMenuEvent::Keyboard, QPoint(5, 5),
                           panel.mapToGlobal(QPoint(5, 5)));
    // Goes to a child button, where the focus may be. The count must not change: it stays 1 after
    // a key that opened the menu and 0 after one that did not, so a keyboard request alone opens
    // nothing.
    QApplication::sendEvent(panel.BtnHe, &echo);
    QCOMPARE(shown, opens ? 1 : 0);
}

void TestProgram::receivedTriviaLeavesTheKeyboardWhereItIs()
{
    Running r;
    r.program.start();
    FrmButton& panel = r.program.windows().button();
    panel.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    r.receive(u"[TR]豆"_s);
    FrmNewTri* dialog = r.program.triviaDialog();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(dialog->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint)); // seen, all the same
    // Qt's offscreen platform gives every window it shows the keyboard; a window manager
    // leaves it where it is (the desktop groups see to that). The keyboard back on the panel:
    panel.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    r.receive(u"[TR]次"_s); // on show already: the text changes, the keyboard stays
    // Gives an activation that is still queued the chance to arrive; without this the check could
    // pass too early.
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::activeWindow(), &panel);
    QCOMPARE(dialog->TextTri->toPlainText(), u"次"_s);

    // F6 on the panel is the keyboard's way there (Shift+F6 the way to the counts); with
    // another modifier the key stays the panel's.
    QTest::keyClick(panel.windowHandle(), Qt::Key_F6, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::activeWindow(), &panel);
    QTest::keyClick(panel.windowHandle(), Qt::Key_F6);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // The focus lands on OK, so after F6 a single Enter puts the dialog away.
    QCOMPARE(QApplication::focusWidget(), dialog->OKButton);
}

void TestProgram::closedDialogGivesTheKeyboardBack_data()
{
    QTest::addColumn<QString>("dialog");
    // "click" presses the button picked for that dialog and "close" closes its window; "Return" is
    // that key, and whatever else stands here is sent as Escape.
    QTest::addColumn<QString>("closedBy");
    QTest::newRow("received trivia, Enter on OK") << u"trivia"_s << u"Return"_s;
    QTest::newRow("received trivia, click on OK") << u"trivia"_s << u"click"_s;
    QTest::newRow("share, Enter (送信)") << u"share"_s << u"Return"_s;
    QTest::newRow("share, click on 取消") << u"share"_s << u"click"_s;
    QTest::newRow("share, its close button") << u"share"_s << u"close"_s;
    QTest::newRow("version, Esc") << u"version"_s << u"Escape"_s;
    QTest::newRow("version, click on OK") << u"version"_s << u"click"_s;
}

void TestProgram::closedDialogGivesTheKeyboardBack()
{
    QFETCH(QString, dialog);
    QFETCH(QString, closedBy);
    Running r;
    r.program.start();
    FrmButton& panel = r.program.windows().button();
    panel.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&panel));

    QWidget* shown = nullptr;
    QAbstractButton* button = nullptr;
    if (dialog == u"trivia"_s) {
        r.receive(u"[TR]豆"_s);
        // Received trivia does not take the keyboard by itself, so F6 moves it there first. The
        // other two dialogs are expected to become active on opening.
        QTest::keyClick(panel.windowHandle(), Qt::Key_F6);
        shown = r.program.triviaDialog();
        button = r.program.triviaDialog()->OKButton;
    } else if (dialog == u"share"_s) {
        r.program.mnuNeta->trigger(); // the tray menu, opened from the panel
        shown = r.program.shareDialog();
        // The click rows for the share dialog use the cancel button; sending is covered by the
        // Enter row.
        button = r.program.shareDialog()->BtnCancel;
    } else {
        r.program.mnuVer->trigger();
        shown = r.program.aboutDialog();
        button = r.program.aboutDialog()->cmdOK;
    }
    QVERIFY(QTest::qWaitForWindowActive(shown));
    // Closing may delete the dialog. The QPointer then turns null, which counts as closed, where
    // the plain pointer would dangle.
    QPointer<QWidget> watched = shown;
    if (closedBy == u"click"_s)
        QTest::mouseClick(button, Qt::LeftButton);
    else if (closedBy == u"close"_s)
        shown->windowHandle()->close(); // what the title bar's close button does
    else
        QTest::keyClick(QApplication::focusWidget(),
                        closedBy == u"Return"_s ? Qt::Key_Return : Qt::Key_Escape);
    QVERIFY(!watched || !watched->isVisible());
    // Activation comes back through the event loop some time after the close, hence the retrying
    // comparison.
    QTRY_COMPARE(QApplication::activeWindow(), &panel);
}

void TestProgram::menuOpensOnItsFirstItemFromTheKeysOnly_data()
{
    QTest::addColumn<int>("key"); // 0: the tray icon's right button
    QTest::addColumn<bool>("onFirstItem");
    QTest::newRow("Menu key") << int(Qt::Key_Menu) << true;
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << true;
    QTest::newRow("right button on the tray icon") << 0 << false;
}

void TestProgram::menuOpensOnItsFirstItemFromTheKeysOnly()
{
    QFETCH(int, key);
    QFETCH(bool, onFirstItem);
    Running r;
    FrmButton& panel = r.program.windows().button();
    panel.show();
    panel.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QMenu& menu = r.program.TrayMenu;
    bool shown = false;
    const QAction* active = nullptr;
    connect(&menu, &QMenu::aboutToShow, &r.program, [&] {
        shown = true;
        // After the menu's own first turn of its event loop.
        QTimer::singleShot(50, &r.program, [&] {
            active = menu.activeAction();
            menu.close();
        });
    });
    if (key == 0)
        r.program.trayActivated(QSystemTrayIcon::Context);
    else
        QTest::keyClick(panel.windowHandle(), Qt::Key(key),
                        key == Qt::Key_F10 ? Qt::ShiftModifier : Qt::NoModifier);
    // Needed beside the comparison below: in the right-button row no active item is expected, and
    // a menu that did not open at all would give the same null.
    QVERIFY(shown);
    QCOMPARE(active, onFirstItem ? r.program.mnuPopup : nullptr);
}

void TestProgram::popupItemOffDrawsNothingWhereTheMarkWas()
{
    Running r(QList<StartupUser::Entry>{});
    QMenu& menu = r.program.TrayMenu;
    // The strip left of each caption, where a check mark goes.
    auto markStrip = [&](QAction* item) {
        // Opened at the same point each time, so that two pictures differ in the item's looks and
        // in nothing else.
        menu.popup(QPoint(300, 300));
        // QVERIFY contains a bare return, which a lambda returning an image cannot have, so it
        // gets a void lambda of its own. A failure is recorded but leaves just that inner lambda,
        // and the grab below still runs.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(&menu)); }();
        const QRect row = menu.actionGeometry(item);
        // A square at the row's left end, as wide as the row is high: a row 24 pixels high gives
        // 24 by 24.
        const QImage strip =
            menu.grab(QRect(row.left(), row.top(), row.height(), row.height())).toImage();
        menu.close();
        return strip;
    };
    QAction* popup = r.program.mnuPopup;
    // The same item in the same place, as a plain item: what "nothing" looks like.
    popup->setCheckable(false);
    const QImage plainItem = markStrip(popup);
    popup->setCheckable(true);
    popup->setChecked(true);
    // Proves that the strip covers the mark. If it missed it, the final comparison would succeed
    // whatever was drawn.
    QVERIFY(markStrip(popup) != plainItem); // the mark is there
    popup->trigger();
    QVERIFY(!popup->isChecked());
    QVERIFY(popup->isCheckable()); // a screen reader still hears "not checked"
    QCOMPARE(markStrip(popup), plainItem);
}

// A close request reaches the panel as a close event, which it must refuse, while its own button
// hides it by another way. The panel has to be on screen first, since windowHandle() is null until
// the native window exists.
void TestProgram::reactionPanelCannotBeClosedByTheWindowManager()
{
    Running r;
    r.program.start();
    FrmButton& panel = r.program.windows().button();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.windowHandle()->close(); // what the window manager's close does
    QVERIFY(panel.isVisible());
    QTest::mouseClick(panel.BtnHide, Qt::LeftButton); // the program itself still can
    QVERIFY(!panel.isVisible());
}

void TestProgram::exitEndsWithoutSendingEvenWithShareDialogOpen()
{
    Running r;
    r.program.start();
    // Returns with the dialog still open, so the menu stays usable and Exit can be chosen over a
    // half-written text.
    r.program.mnuNeta->trigger();
    QVERIFY(r.program.shareDialog() && r.program.shareDialog()->isVisible());
    r.program.shareDialog()->TextNeta->setPlainText(u"typed so far"_s);
    r.program.mnuExit->trigger();
    QVERIFY(r.ended);
    // Delivers whatever Exit may have queued, so that a late send would still show up in lan.sent.
    QCoreApplication::processEvents();
    QVERIFY(r.lan.sent.isEmpty());
}

void TestProgram::failedSendsAreReportedAtMostOncePerInterval()
{
    Running r;
    r.program.start();
    r.lan.failSends = true;
    // Two failures at the same clock time must give one box.
    r.program.station().SendUsr();
    r.program.station().SendUsr();
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes << box;
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first()->text().contains(u"10.9.9.255"_s));
    // A modal box would hold up the sending code, and StartupUser would click it away before the
    // test could look.
    QVERIFY(!boxes.first()->isModal());

    // The user puts it away; the link stays dead.
    QPointer<QMessageBox> box = boxes.first();
    box->hide();
    // The limit is tested on both sides: one millisecond short of the interval stays silent, and
    // the full interval, reached by the advance(1) below, reports again. The same box object is
    // shown a second time, which the QPointer confirms.
    r.clock.advance(TriTray::kPollIntervalMs - 1);
    r.program.station().SendUsr();
    QVERIFY(box && !box->isVisible()); // still inside the interval
    r.clock.advance(1);
    r.program.station().SendUsr();
    QVERIFY(box && box->isVisible()); // reported again once it is over
}

void TestProgram::withoutNotificationAreaAProblemShowsOneBoxAndATipLineUntilItEnds()
{
    Running r;
    r.program.start();
    QVERIFY(!r.program.trayIcon()); // the offscreen platform has no notification area
    const auto visibleBoxes = [] {
        QList<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                boxes << box;
        return boxes;
    };
    // Another station's count under this station's own name, twice.
    for (int i = 0; i < 2; ++i) {
        // Injected directly because receive() takes no sender, and here the address matters: the
        // box and the tool tip both have to name 10.9.9.2.
        r.lan.inject(Cp932::encode(u"[HE]太郎:3"_s).bytes, 5150, QHostAddress(u"10.9.9.2"_s),
                     40000);
        // Several rounds, since handling one event can queue the next.
        for (int j = 0; j < 20; ++j)
            QCoreApplication::processEvents();
    }
    const QList<QMessageBox*> boxes = visibleBoxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(!boxes.first()->isModal());
    // The text quotes a name that came over the network, so markup in it must not be interpreted.
    QCOMPARE(boxes.first()->textFormat(), Qt::PlainText);
    QVERIFY2(
        boxes.first()->text().contains(u"ほかのステーション（10.9.9.2）も同じユーザ名「太郎」"_s),
        qPrintable(boxes.first()->text()));
    // The tool tip keeps the program's name as its first line and adds one line for as long as the
    // problem lasts.
    QCOMPARE(r.program.healthNotices().toolTip(),
             u"Quorvel\n同じユーザ名のステーションがあります（10.9.9.2）"_s);

    // Two polls without the other: it has gone, and so has the notice.
    for (int i = 0; i < 2; ++i) {
        r.program.station().SendUsr();
        for (int j = 0; j < 20; ++j)
            QCoreApplication::processEvents();
    }
    QTRY_VERIFY(visibleBoxes().isEmpty());
    QCOMPARE(r.program.healthNotices().toolTip(), u"Quorvel"_s);
    // Both polls come from the two SendUsr() calls above; a third would mean that the notice had
    // sent one itself.
    QVERIFY(r.lan.sentTexts().count(u"[US]"_s) == 2); // nothing was sent for the notice
}

void TestProgram::peerTextIsShownAsPlainText_data()
{
    QTest::addColumn<QString>("datagram");
    QTest::addColumn<bool>("inTriviaDialog"); // else in the message log
    QTest::addColumn<QString>("shown");

    // Drawn as rich text, any of these would paint red: the colours and the red 20 picture.
    const QString name = u"<font color=#ff0000 size=7><b>名前</b></font>"_s;
    // Mixes a style, a link, a picture, a table and entities, so that each would look different if
    // it were interpreted. As plain text even "&lt;" must stay four characters.
    const QString line =
        u"<h1 style='color:red'>大</h1><hr><a href='x'>link</a>"
        u"<img src=':/pictures/120.ico'><table><tr><td>&lt;&amp;</td></tr></table>"_s;
    QTest::newRow("message log: a line full of markup") << u"[MS]"_s + line << false << line;
    QTest::newRow("message log: announcement from a name full of markup")
        << u"[MS]"_s + name + u"様より新しいトリビアを頂戴しました。"_s << false
        << name + u"様より新しいトリビアを頂戴しました。"_s;
    // The CRLF between name and line comes back as \n from the text field, so the expected text
    // differs from the datagram there.
    QTest::newRow("received-trivia dialog: name and line full of markup")
        << u"[TR]"_s + name + u"\r\n"_s + line << true << name + u"\n"_s + line;
}

// Checks twice: the stored text must equal what was sent, and the drawn window must hold no red.
// The second check is needed because a widget can return the right text and still paint it as rich
// text.
void TestProgram::peerTextIsShownAsPlainText()
{
    QFETCH(QString, datagram);
    QFETCH(bool, inTriviaDialog);
    QFETCH(QString, shown);
    Running r;
    r.program.start();
    r.receive(datagram);
    QWidget* window = nullptr;
    if (inTriviaDialog) {
        QVERIFY(r.program.triviaDialog());
        QCOMPARE(r.program.triviaDialog()->TextTri->toPlainText(), shown);
        window = r.program.triviaDialog();
    } else {
        FrmMessage& log = r.program.windows().message();
        QCOMPARE(log.ListMessage->item(0)->text(), shown);
        window = &log;
    }
    // Shown explicitly, so the test does not depend on whether start() or the datagram already
    // brought the window up.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int red = 0, dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each comparison adds 0 or 1. Pure red (255, 0, 0) counts as red, black text does
            // not; black has lightness 0 and counts as dark, a white background with 255 does not.
            red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
            dark += c.lightness() < 100;
        }
    }
    QCOMPARE(red, 0);
    // Without this an empty window would pass, as it has no red in it either.
    QVERIFY2(dark > 50, "the text was not drawn at all");
}

// Supplies the QApplication that the widgets need. The moc file is included because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TestProgram)
#include "tst_program.moc"
