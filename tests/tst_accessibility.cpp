#include "ProgramOnLan.h"
#include "SpokenNotice.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QWindow>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

using namespace Qt::StringLiterals;

// What a screen reader learns of each window, read through the same accessibility
// interfaces that Qt's AT-SPI bridge serves.

namespace {

// Every accessibility event raised, as the bridge would have been told of it.
struct Heard
{
    QAccessible::Event type;
    QObject* object;
    QString description; // of the object, as it stood when the event was raised
    QString name;
    QAccessible::Role role;
};
QList<Heard> g_heard;

void hear(QAccessibleEvent* event)
{
    QAccessibleInterface* iface = event->accessibleInterface();
    g_heard.append({event->type(), event->object(),
                    iface ? iface->text(QAccessible::Description) : QString(),
                    iface ? iface->text(QAccessible::Name) : QString(),
                    iface ? iface->role() : QAccessible::NoRole});
}

QAccessibleInterface* accessible(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    Q_ASSERT(iface);
    return iface;
}

QString nameOf(QObject* object)
{
    return accessible(object)->text(QAccessible::Name);
}

// A running station whose settings dialog was confirmed with the given name.
struct Running
{
    Running() : program(optionsOnLan(lan))
    {
        program.endProgram = [] {};
        QTimer::singleShot(0, &program, [this] {
            FrmProp& prop = program.settingsDialog();
            prop.TextAddr->setText(u"10.9.9.255"_s);
            prop.TextUser->setText(u"太郎"_s);
            prop.OKButton->click();
        });
        program.start();
    }

    void receive(const QString& text) { receiveOnLan(lan, text); }

    MemoryLan lan;
    Program program;
};

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { g_heard.clear(); }
    void settingsBoxesAreNamedByTheirLabels_data();
    void settingsBoxesAreNamedByTheirLabels();
    void dialogTextsHaveNames();
    void countsReadAsWords();
    void messageLogIsNamedForWhatItHoldsAndKeepsItsTitle();
    void receivedTriviaIsAnnouncedAsAnAlertOnce();
    void pressSaysTheCountItReached();
    void f6TakesTheKeyboardToTheCountsAndBack_data();
    void f6TakesTheKeyboardToTheCountsAndBack();
};

void TestAccessibility::initTestCase()
{
    QAccessible::installUpdateHandler(hear);
    // What a screen reader's arrival does: from now on every change is told.
    QPlatformAccessibility* platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    platform->setActive(true);
}

void TestAccessibility::settingsBoxesAreNamedByTheirLabels_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("name");
    QTest::newRow("address") << 0 << u"ブロードキャスト"_s;
    QTest::newRow("user name") << 1 << u"ユーザ名"_s;
    QTest::newRow("port") << 2 << u"ポート番号"_s;
}

void TestAccessibility::settingsBoxesAreNamedByTheirLabels()
{
    QFETCH(int, box);
    QFETCH(QString, name);
    FrmProp prop(u"192.168.1.2"_s, resolveDottedOnly);
    QLineEdit* boxes[] = {prop.TextAddr, prop.TextUser, prop.TextPort};
    QAccessibleInterface* iface = accessible(boxes[box]);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QCOMPARE(iface->text(QAccessible::Name), name);
    // The label is the box's label for the bridge too (AT-SPI's labelled-by relation).
    const auto labels = iface->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->text(QAccessible::Name), name);
}

void TestAccessibility::dialogTextsHaveNames()
{
    Running r;
    r.program.mnuNeta->trigger();
    QCOMPARE(nameOf(r.program.shareDialog()->TextNeta), u"ネタ"_s);
    r.receive(u"[TR]豆"_s);
    QVERIFY(r.program.triviaDialog());
    QCOMPARE(nameOf(r.program.triviaDialog()->TextTri), u"トリビア"_s);
}

void TestAccessibility::countsReadAsWords()
{
    Running r;
    FrmButton& panel = r.program.windows().button();
    QCOMPARE(nameOf(panel.ImageHeCnt), u"へぇ 0回"_s);
    QTest::mouseClick(panel.BtnHe, Qt::LeftButton);
    QTest::mouseClick(panel.BtnHe, Qt::LeftButton);
    QCOMPARE(nameOf(panel.ImageHeCnt), u"へぇ 2回"_s);

    r.receive(u"[HE]花子:7"_s);
    r.receive(u"[HE]次郎:20"_s);
    FrmResult& bar = r.program.windows().result();
    QAccessibleInterface* list = accessible(bar.ResultListView);
    QMap<QString, QString> descriptions;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* entry = list->child(i);
        descriptions.insert(entry->text(QAccessible::Name), entry->text(QAccessible::Description));
    }
    QCOMPARE(descriptions.value(u"花子"_s), u"へぇ 7回"_s);
    QCOMPARE(descriptions.value(u"次郎"_s), u"へぇ 20回"_s);
    QCOMPARE(descriptions.value(u"太郎"_s), u"へぇ 2回"_s); // the own count, back from the wire
    QCOMPARE(nameOf(bar.FrameTotal), u"合計 29"_s);
    r.receive(u"[HE]花子:0"_s);
    QCOMPARE(nameOf(bar.FrameTotal), u"合計 22"_s);
}

void TestAccessibility::messageLogIsNamedForWhatItHoldsAndKeepsItsTitle()
{
    Running r;
    FrmMessage& log = r.program.windows().message();
    QCOMPARE(nameOf(&log), u"メッセージ"_s);
    QCOMPARE(log.windowTitle(), u"Form1"_s);
}

void TestAccessibility::receivedTriviaIsAnnouncedAsAnAlertOnce()
{
    Running r;
    g_heard.clear();
    r.receive(u"[TR]一行目\r\n二行目"_s);
    FrmNewTri* dialog = r.program.triviaDialog();
    QVERIFY(dialog && dialog->isVisible());
    QAccessibleInterface* iface = accessible(dialog);
    QCOMPARE(iface->role(), QAccessible::AlertMessage);
    QCOMPARE(iface->text(QAccessible::Name), u"新しいトリビアを頂戴しました。"_s);
    QCOMPARE(iface->text(QAccessible::Description), u"一行目\n二行目"_s);
    auto shows = [&] {
        return std::count_if(g_heard.cbegin(), g_heard.cend(), [&](const Heard& h) {
            return h.type == QAccessible::ObjectShow && h.object == dialog;
        });
    };
    // What the reader reads as it hears of the dialog: the text is in place by then.
    auto announced = [&] {
        QStringList texts;
        for (const Heard& h : std::as_const(g_heard))
            if (h.type == QAccessible::ObjectShow && h.object == dialog)
                texts << h.description;
        return texts;
    };
    QCOMPARE(shows(), 1);
    QCOMPARE(announced(), QStringList{u"一行目\n二行目"_s});
    // The dialog comes up without the keyboard, and a reader speaks an alert only as its
    // window becomes active: the trivia is said as a notification too, once.
    auto notified = [&] {
        QStringList texts;
        for (const Heard& h : std::as_const(g_heard))
            if (h.type == QAccessible::ObjectShow && h.role == QAccessible::Notification)
                texts << h.name;
        return texts;
    };
    QCOMPARE(notified(), QStringList{u"新しいトリビアを頂戴しました。\n一行目\n二行目"_s});

    // The next one while the first is still on show is announced with its own text.
    g_heard.clear();
    r.receive(u"[TR]次"_s);
    QCOMPARE(announced(), QStringList{u"次"_s});
    QCOMPARE(notified(), QStringList{u"新しいトリビアを頂戴しました。\n次"_s});

    // Put away with OK, the next one shows it again, told once with its own text.
    dialog->OKButton->click();
    QVERIFY(!dialog->isVisible());
    g_heard.clear();
    r.receive(u"[TR]三つ目"_s);
    QVERIFY(dialog->isVisible());
    QCOMPARE(announced(), QStringList{u"三つ目"_s});

    // With pop-ups off nothing is announced.
    r.program.mnuPopup->trigger();
    g_heard.clear();
    r.receive(u"[TR]静か"_s);
    QCOMPARE(shows(), 0);
}

void TestAccessibility::pressSaysTheCountItReached()
{
    Running r;
    FrmButton& panel = r.program.windows().button();
    QAccessibleInterface* notice = accessible(panel.countNotice);
    QCOMPARE(notice->role(), QAccessible::Notification);
    auto said = [&] {
        QStringList texts;
        for (const Heard& h : std::as_const(g_heard))
            if (h.type == QAccessible::ObjectShow && h.object == panel.countNotice)
                texts.append(nameOf(panel.countNotice));
        return texts;
    };
    g_heard.clear();
    QTest::mouseClick(panel.BtnHe, Qt::LeftButton);
    QCOMPARE(said(), QStringList{u"へぇ 1回"_s});
    QTest::mouseClick(panel.BtnHe, Qt::LeftButton);
    QCOMPARE(said().size(), 2);
    QCOMPARE(nameOf(panel.countNotice), u"へぇ 2回"_s);
    // Whoever comes to the button later hears the count with it.
    QCOMPARE(accessible(panel.BtnHe)->text(QAccessible::Description), u"へぇ 2回"_s);
    QCOMPARE(nameOf(panel.BtnHe), u"へぇ～"_s);

    // A new trivia's reset is not spoken: it would talk over the trivia.
    g_heard.clear();
    r.receive(u"[TR]豆"_s);
    QCOMPARE(accessible(panel.BtnHe)->text(QAccessible::Description), u"へぇ 0回"_s);
    QVERIFY(said().isEmpty());
}

void TestAccessibility::f6TakesTheKeyboardToTheCountsAndBack_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("backToPanel");
    QTest::newRow("Esc") << int(Qt::Key_Escape) << 0 << true;
    QTest::newRow("F6") << int(Qt::Key_F6) << 0 << true;
    QTest::newRow("Shift+F6") << int(Qt::Key_F6) << int(Qt::ShiftModifier) << true;
    QTest::newRow("another window made active") << 0 << 0 << false;
}

void TestAccessibility::f6TakesTheKeyboardToTheCountsAndBack()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, backToPanel);
    Running r;
    r.receive(u"[HE]佐々木小次郎:7"_s);
    r.receive(u"[HE]Suzuki Ichiro:5"_s);
    DisplayWindows& w = r.program.windows();
    FrmResult& bar = w.result();
    FrmButton& panel = w.button();
    bar.show();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    panel.activateWindow();
    QTRY_VERIFY(panel.isActiveWindow());
    QVERIFY(bar.windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);

    g_heard.clear();
    QTest::keyClick(panel.windowHandle(), Qt::Key_F6);
    QTRY_VERIFY(bar.isActiveWindow());
    QVERIFY(bar.inKeyboardReview());
    QVERIFY(!(bar.windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus));
    QTRY_VERIFY(bar.ResultListView->hasFocus());
    // The first entry is made current with the keyboard on the list, so a reader reads it.
    QTRY_COMPARE(bar.ResultListView->currentRow(), 0);
    QTRY_VERIFY(std::any_of(g_heard.cbegin(), g_heard.cend(), [&](const Heard& h) {
        return h.type == QAccessible::Focus && h.object == bar.ResultListView;
    }));
    QCOMPARE(bar.ResultListView->currentItem()->text(), u"佐々木小次郎"_s);
    QTest::keyClick(bar.windowHandle(), Qt::Key_Right);
    QCOMPARE(bar.ResultListView->currentItem()->text(), u"Suzuki Ichiro"_s);
    QTest::keyClick(bar.windowHandle(), Qt::Key_Tab);
    QVERIFY(bar.FrameTotal->hasFocus());
    QCOMPARE(nameOf(bar.FrameTotal), u"合計 12"_s);

    QWidget another; // another program's window, as far as the bar can tell
    if (key != 0) {
        QTest::keyClick(bar.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    } else {
        another.show();
        another.activateWindow();
    }
    QTRY_VERIFY(!bar.isActiveWindow());
    QVERIFY(!bar.inKeyboardReview());
    QVERIFY(bar.windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
    QCOMPARE(bar.ResultListView->focusPolicy(), Qt::NoFocus);
    QCOMPARE(bar.FrameTotal->focusPolicy(), Qt::NoFocus);
    if (backToPanel) {
        QTRY_VERIFY(panel.isActiveWindow());
        QVERIFY(panel.BtnHe->hasFocus());
    }
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"