/*
 * Tests the settings dialog from the outside: texts go into its boxes, OK is clicked or a key
 * pressed, and the checks read the message boxes, the visible state and the stored settings. Two
 * fixtures show the dialog, one with a resolver passed straight in, one whose lookups wait until
 * the test answers them. The stored settings are globals shared by the tests, so init resets them
 * before each run; a port of 0 afterwards means that nothing was stored. Whatever catches a
 * message box has to be in place before the press that brings it up.
 */
#include "DottedResolver.h"
#include "FrmProp.h"
#include "ModalCatcher.h"
#include "Settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodQueryEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QWindow>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

using namespace Qt::StringLiterals;

using namespace SettingsRules;

namespace {

// What the dialog says of each broken rule.
const QString kNoAddress = FrmProp::refusalText(Rule::NoAddress);
// These constants are filled during static initialisation, before QTEST_MAIN creates the
// application, so refusalText must work without a QApplication. UnwritableUser has no constant
// here because its text depends on the character; rows that need it call refusalText with one.
const QString kNoPort = FrmProp::refusalText(Rule::NoPort);
const QString kNoUser = FrmProp::refusalText(Rule::NoUser);
const QString kBadPort = FrmProp::refusalText(Rule::BadPort);
const QString kColonInUser = FrmProp::refusalText(Rule::ColonInUser);
const QString kLongUser = FrmProp::refusalText(Rule::LongUser);
const QString kControlInUser = FrmProp::refusalText(Rule::ControlInUser);
const QString kUnknownAddress = FrmProp::refusalText(Rule::UnknownAddress);
const QString kNotIPv4 = FrmProp::refusalText(Rule::NotIPv4);
const QString kLongHostName = FrmProp::refusalText(Rule::LongHostName);

// The dialog on screen, as the start-up shows it.
struct ShownDialog
{
    // The address passed in is the one offersDefaults and acceptsAndStores expect to find in the
    // box. The dialog is a member, so it goes away with the fixture at the end of each test.
    ShownDialog() : dialog(u"192.168.10.20"_s, resolveDottedOnly)
    {
        dialog.show();
        dialog.activateWindow();
    }
    FrmProp dialog;
};

// A resolver that answers only when the test says so, or never: what a DNS server that does
// not answer looks like to the dialog.
struct HeldLookups
{
    struct Asked
    {
        QString name;
        // Turns null when the object the answer is meant for is destroyed; answer() relies on this
        // to drop late answers.
        QPointer<QObject> context;
        Found done;
    };

    HostLookupLater lookUp()
    {
        // The lambda keeps a pointer to this object, so HeldLookups must stay in place and outlive
        // whoever holds the resolver.
        return [this](const QString& name, QObject* context, Found done) {
            // Only records the request and returns; done is not called here, which leaves the
            // dialog waiting until the test calls answer().
            asked.append({name, context, std::move(done)});
        };
    }
    // Answers the given lookup as the system's resolver would: only while its context lives.
    void answer(qsizetype index, const QList<QHostAddress>& found)
    {
        // The index counts requests in the order they were made, from 0. An answered request stays
        // in the list, so the second lookup is index 1 whatever became of the first.
        if (asked.at(index).context)
            asked.at(index).done(found);
    }

    QList<Asked> asked;
};

// The dialog on screen with its lookups held.
struct HeldDialog
{
    // The address is a host name rather than dotted numbers, so pressing OK has to go through the
    // lookup. The port is left at the dialog's default, 5150.
    HeldDialog() : dialog(u"192.168.10.20"_s, lookups.lookUp())
    {
        dialog.show();
        dialog.activateWindow();
        dialog.TextAddr->setText(u"lan-broadcast.test"_s);
        dialog.TextUser->setText(u"佐々木小次郎"_s);
    }
    // Must be declared before the dialog: members are built in this order and destroyed in
    // reverse, so the lookups exist when the dialog receives its resolver and outlive it.
    HeldLookups lookups;
    FrmProp dialog;
};

} // namespace

class TestFrmProp : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function and every data row. Without it the port stored
    // by an accepting test would still be there, and the later checks for port 0 would fail.
    void init() { Settings::store({}, 0, {}, {}); }
    void layout();
    void offersDefaults();
    void refusalTexts_data();
    void refusalTexts();
    void refusesWithMessagesInOrder_data();
    void refusesWithMessagesInOrder();
    void badInputIsRefusedOrReadSoundly_data();
    void badInputIsRefusedOrReadSoundly();
    void emptyFieldsAreReportedOneAtATime();
    void acceptsAndStores_data();
    void acceptsAndStores();
    void focusStartsOnOkAndTabCycles();
    void enterConfirmsOnlyWithTheFocusOnOk_data();
    void enterConfirmsOnlyWithTheFocusOnOk();
    void cannotBeClosedOrCancelled();
    void addressAndPortTakeNoInputMethodText_data();
    void addressAndPortTakeNoInputMethodText();
    void pastedFullWidthDigitsAndDotsReadAsAscii();
    void errorBoxButtonHasNoIconEvenWhereTheStyleGivesOne();
    void windowMenuOffersNoClose();
    void aLookupThatNeverAnswersLeavesTheDialogAtWork();
    void theAnswerIsTakenWhenItComes_data();
    void theAnswerIsTakenWhenItComes();
    void aChangedBoxGivesUpTheLookup();
};

namespace {
// A desktop style that puts its pictures on a box's standard buttons, as some do.
class ButtonIconsStyle final : public QProxyStyle
{
public:
    // The proxy style takes ownership of the Fusion style it wraps.
    ButtonIconsStyle() : QProxyStyle(QStyleFactory::create(u"Fusion"_s)) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};
} // namespace

void TestFrmProp::addressAndPortTakeNoInputMethodText_data()
{
    // An index into the boxes array of the test: 0 the address, 1 the user name, 2 the port.
    QTest::addColumn<int>("box");
    QTest::addColumn<bool>("inputMethod");
    QTest::addColumn<int>("hints");
    QTest::newRow("address: keys only, Latin")
        << 0 << false << int(Qt::ImhLatinOnly | Qt::ImhNoPredictiveText);
    QTest::newRow("user name: the input method as usual") << 1 << true << int(Qt::ImhNone);
    QTest::newRow("port: keys only, digits")
        << 2 << false << int(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
}

void TestFrmProp::addressAndPortTakeNoInputMethodText()
{
    QFETCH(int, box);
    QFETCH(bool, inputMethod);
    QFETCH(int, hints);
    ShownDialog s;
    QLineEdit* boxes[] = {s.dialog.TextAddr, s.dialog.TextUser, s.dialog.TextPort};
    QLineEdit* edit = boxes[box];
    edit->setFocus();
    // What the input method asks the box when the focus comes to it.
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImHints);
    // sendEvent delivers at once, so the box has filled in the query by the next line.
    QApplication::sendEvent(edit, &query);
    QCOMPARE(query.value(Qt::ImEnabled).toBool(), inputMethod);
    QCOMPARE(edit->testAttribute(Qt::WA_InputMethodEnabled), inputMethod);
    QCOMPARE(int(edit->inputMethodHints()), hints);
}

void TestFrmProp::pastedFullWidthDigitsAndDotsReadAsAscii()
{
    ShownDialog s;
    QVERIFY(QTest::qWaitForWindowActive(&s.dialog));
    // Select all, then paste, so the clipboard text replaces what the box held. The final check
    // shows that the box keeps the text as pasted: full-width characters are converted when OK
    // reads them, not while they are entered.
    auto paste = [](QLineEdit* box, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box->text(), text);
    };
    // Mixes both marks a Japanese keyboard can give for a dot, the full-width full stop and the
    // ideographic one; each must read as an ASCII dot, giving 192.168.1.255.
    paste(s.dialog.TextAddr, u"１９２．１６８。１．２５５"_s);
    paste(s.dialog.TextPort, u"５１５０"_s);
    QTest::mouseClick(s.dialog.OKButton, Qt::LeftButton);
    QVERIFY(!s.dialog.isVisible());
    QCOMPARE(g_BroadcastAddr, u"192.168.1.255"_s);
    QCOMPARE(int(g_Port), 5150);
}

void TestFrmProp::errorBoxButtonHasNoIconEvenWhereTheStyleGivesOne()
{
    // Set before the dialog is made, so that the dialog and its message box are both built under
    // the style that asks for icons. The application takes ownership of the style.
    QApplication::setStyle(new ButtonIconsStyle);
    ShownDialog s;
    s.dialog.TextAddr->clear();
    QImage withoutIcon, withIcon;
    // Armed before the click, because the click returns only once the message box is closed; the
    // timer fires inside the box's own event loop.
    QTimer::singleShot(50, &s.dialog, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        QVERIFY(ok);
        QVERIFY(ok->icon().isNull());
        withoutIcon = ok->grab().toImage();
        // Puts on the icon the style would have given, to get a picture to compare with. If the
        // two grabs were equal, the check for a missing icon would prove nothing on screen.
        ok->setIcon(ok->style()->standardIcon(QStyle::SP_DialogOkButton));
        withIcon = ok->grab().toImage();
        // Closes the box, which lets the mouse click below return.
        ok->click();
    });
    QTest::mouseClick(s.dialog.OKButton, Qt::LeftButton);
    // The style belongs to the whole application, so plain Fusion is put back for the tests that
    // follow.
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    QVERIFY(!withoutIcon.isNull());
    // Had the box kept the style's picture, the two would be alike.
    QVERIFY(withoutIcon != withIcon);
}

void TestFrmProp::layout()
{
    ShownDialog s;
    FrmProp& d = s.dialog;
    QCOMPARE(d.windowTitle(), u"設定"_s);
    QCOMPARE(d.geometry(), QRect(184, 250, 402, 129));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QCOMPARE(d.TextAddr->geometry(), QRect(128, 8, 137, 25));
    QCOMPARE(d.OKButton->geometry(), QRect(312, 8, 81, 25));
    QCOMPARE(d.TextUser->geometry(), QRect(128, 48, 137, 25));
    QCOMPARE(d.TextPort->geometry(), QRect(128, 88, 57, 25));
    QVERIFY(d.TextPort->alignment().testFlag(Qt::AlignRight));
    QCOMPARE(d.OKButton->text(), u"OK"_s);
    // Each label becomes one string of text and geometry, for example the port's label as its text
    // followed by @16,88,97,17. Sorting makes the comparison independent of the order in which
    // findChildren returns them.
    QStringList labels;
    for (const QLabel* label : d.findChildren<QLabel*>())
        labels << u"%1@%2,%3,%4,%5"_s.arg(label->text())
                      .arg(label->x())
                      .arg(label->y())
                      .arg(label->width())
                      .arg(label->height());
    labels.sort();
    // The list includes the lookup line, which findChildren returns even while it is hidden.
    QCOMPARE(labels, (QStringList{u"ブロードキャスト@16,8,97,17"_s,
                                  u"ホスト名を調べています…@200,92,193,17"_s,
                                  u"ポート番号@16,88,97,17"_s, u"ユーザ名@16,48,97,17"_s}));
    QVERIFY(!d.lblLooking->isVisible()); // only while a lookup takes long
}

void TestFrmProp::offersDefaults()
{
    // The address comes from the fixture. init has just stored an empty name and port 0, so the
    // name and the 5150 shown here are not read back from the store.
    ShownDialog s;
    QCOMPARE(s.dialog.TextAddr->text(), u"192.168.10.20"_s);
    QCOMPARE(s.dialog.TextUser->text(), u"ユーザ名"_s);
    QCOMPARE(s.dialog.TextPort->text(), u"5150"_s);
}

void TestFrmProp::refusalTexts_data()
{
    QTest::addColumn<Rule>("broken");
    // A code point; 0 in the rows whose text names no character.
    QTest::addColumn<uint>("character");
    QTest::addColumn<QString>("text");

    QTest::newRow("no address") << Rule::NoAddress << 0u
                                << u"ブロードキャストアドレスを入力してください。"_s;
    QTest::newRow("no port") << Rule::NoPort << 0u << u"ポート番号を入力してください。"_s;
    QTest::newRow("no user") << Rule::NoUser << 0u << u"ユーザ名を入力してください。"_s;
    QTest::newRow("bad port") << Rule::BadPort << 0u
                              << u"ポート番号には1から32767までの数字を入力してください。"_s;
    QTest::newRow("colon in user") << Rule::ColonInUser << 0u << u"ユーザ名に「:」は使えません。"_s;
    QTest::newRow("long user") << Rule::LongUser << 0u
                               << u"ユーザ名は256文字以内で入力してください。"_s;
    QTest::newRow("control character in user")
        << Rule::ControlInUser << 0u << u"ユーザ名に制御文字は使えません。"_s;
    QTest::newRow("unknown address")
        << Rule::UnknownAddress << 0u
        << u"ブロードキャストアドレスが見つかりません。ホスト名を確かめるか、192.168.1.255 "
           "のような IPv4 のアドレスを入力してください。"_s;
    QTest::newRow("an IPv6 address")
        << Rule::NotIPv4 << 0u
        << u"IPv6 のアドレスは使えません。ブロードキャストアドレスには 192.168.1.255 "
           "のような IPv4 のアドレスかホスト名を入力してください。"_s;
    QTest::newRow("a host name too long for the DNS")
        << Rule::LongHostName << 0u
        << u"ホスト名が長すぎます。ホスト名は全体で253文字以内、「.」で区切った一つ一つは"
           "63文字以内で入力してください。"_s;
    // The character that cannot be written, itself and by its code point.
    QTest::newRow("unwritable: beyond U+FFFF")
        << Rule::UnwritableUser << uint(U'😀')
        << u"ユーザ名に使えない文字があります。「😀」(U+1F600)"_s;
    QTest::newRow("unwritable: a kanji outside code page 932")
        << Rule::UnwritableUser << uint(U'𠮷')
        << u"ユーザ名に使えない文字があります。「𠮷」(U+20BB7)"_s;
    QTest::newRow("unwritable: a code point below U+1000 has four digits")
        << Rule::UnwritableUser << uint(U'ā')
        << u"ユーザ名に使えない文字があります。「ā」(U+0101)"_s;
    // Only the hexadecimal digits are in capitals, padded to four: E9 becomes U+00E9, while the
    // quoted letter stays small.
    QTest::newRow("unwritable: the character itself keeps its case")
        << Rule::UnwritableUser << uint(U'é')
        << u"ユーザ名に使えない文字があります。「é」(U+00E9)"_s;
}

void TestFrmProp::refusalTexts()
{
    QFETCH(Rule, broken);
    QFETCH(uint, character);
    QFETCH(QString, text);
    QCOMPARE(FrmProp::refusalText(broken, char32_t(character)), text);
}

void TestFrmProp::refusesWithMessagesInOrder_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    QTest::newRow("all empty") << u""_s << u""_s << u""_s << kNoAddress;
    // The port is checked for emptiness before the user name, although the user name's box stands
    // above it in the dialog.
    QTest::newRow("user and port empty: port first") << u"1.2.3.4"_s << u""_s << u""_s << kNoPort;
    QTest::newRow("user empty") << u"1.2.3.4"_s << u""_s << u"5150"_s << kNoUser;
    // The port must lie between 1 and 32767, so 0 falls just below the range and 40000 above it,
    // though 40000 would fit an unsigned 16-bit port.
    QTest::newRow("port zero") << u"1.2.3.4"_s << u"a"_s << u"0"_s << kBadPort;
    QTest::newRow("port 40000") << u"1.2.3.4"_s << u"a"_s << u"40000"_s << kBadPort;
    QTest::newRow("colon in user") << u"1.2.3.4"_s << u"a:b"_s << u"5150"_s << kColonInUser;
    // The emoji takes two UTF-16 units in the QString but must be reported as one code point.
    QTest::newRow("emoji in user")
        << u"1.2.3.4"_s << u"a😀"_s << u"5150"_s << FrmProp::refusalText(Rule::UnwritableUser, U'😀');
    QTest::newRow("unknown address") << u"no-such-host"_s << u"a"_s << u"5150"_s << kUnknownAddress;
}

void TestFrmProp::refusesWithMessagesInOrder()
{
    QFETCH(QString, addr);
    QFETCH(QString, user);
    QFETCH(QString, port);
    QFETCH(QString, message);
    ShownDialog s;
    FrmProp& d = s.dialog;
    d.TextAddr->setText(addr);
    d.TextUser->setText(user);
    d.TextPort->setText(port);
    // Created before the click so that it is there when the box opens; it records each box for the
    // checks below.
    ModalCatcher catcher;
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    QCOMPARE(catcher.boxes.size(), 1);
    const ModalCatcher::Box box = catcher.boxes.first();
    QCOMPARE(box.text, message);
    QCOMPARE(box.title, u"エラー"_s);
    QCOMPARE(box.buttons, 1);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    // Plain text keeps markup in a message from being rendered.
    QCOMPARE(box.format, Qt::PlainText);
    // The dialog stays, texts as they were, nothing stored.
    QVERIFY(d.isVisible());
    QCOMPARE(d.TextAddr->text(), addr);
    QCOMPARE(d.TextUser->text(), user);
    QCOMPARE(d.TextPort->text(), port);
    QCOMPARE(g_Port, qint16(0));
}

void TestFrmProp::badInputIsRefusedOrReadSoundly_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message"); // empty: accepted
    // The port expected in the store afterwards; 0 in the refused rows, as init left it.
    QTest::addColumn<int>("stored");

    const QString a = u"10.0.0.255"_s;
    QTest::newRow("port with a blank before") << a << u"u"_s << u" 5150"_s << QString() << 5150;
    QTest::newRow("port with a plus sign") << a << u"u"_s << u"+5150"_s << QString() << 5150;
    QTest::newRow("port with a blank after") << a << u"u"_s << u"5150 "_s << QString() << 5150;
    // Must not be read as 16, nor as 0 with the rest ignored: either would hide that the text is
    // no decimal number. Both this and the rows of very long digits end in the port message.
    QTest::newRow("hexadecimal port") << a << u"u"_s << u"0x10"_s << kBadPort << 0;
    // Larger than any 64-bit integer can hold, so a conversion that wrapped around could yield a
    // port that looks valid.
    QTest::newRow("twenty-digit port") << a << u"u"_s << u"99999999999999999999"_s << kBadPort << 0;
    QTest::newRow("port of 100,000 digits")
        << a << u"u"_s << QString(100000, u'5') << kBadPort << 0;
    // The escape takes exactly four hex digits, so the text is 5, 1, U+0001, 5, 0: a control
    // character in the middle of 5150.
    QTest::newRow("port with a control character")
        << a << u"u"_s << u"51\u000150"_s << kBadPort << 0;
    // 256 characters is the longest name accepted; the next row, with 257, is the shortest
    // refused.
    QTest::newRow("user of 256 characters")
        << a << QString(256, u'x') << u"5150"_s << QString() << 5150;
    QTest::newRow("user of 257 characters")
        << a << QString(257, u'x') << u"5150"_s << kLongUser << 0;
    QTest::newRow("user of 100,000 characters")
        << a << QString(100000, u'x') << u"5150"_s << kLongUser << 0;
    QTest::newRow("user with control characters")
        << a << u"\u001b[31mred"_s << u"5150"_s << kControlInUser << 0;
    // Digits alone, but not a dotted address, so the limit on host names applies: the message is
    // about length, not about an unknown address.
    QTest::newRow("address of 100,000 characters")
        << QString(100000, u'1') << u"u"_s << u"5150"_s << kLongHostName << 0;
    QTest::newRow("host name of 300 characters")
        << QString(300, u'h') << u"u"_s << u"5150"_s << kLongHostName << 0;
    QTest::newRow("IPv6 loopback") << u"::1"_s << u"u"_s << u"5150"_s << kNotIPv4 << 0;
    QTest::newRow("IPv6 documentation address")
        << u"2001:db8::1"_s << u"u"_s << u"5150"_s << kNotIPv4 << 0;
    QTest::newRow("a host name nobody has")
        << u"nosuchhost.invalid"_s << u"u"_s << u"5150"_s << kUnknownAddress << 0;
    QTest::newRow("address with a control character")
        << u"10.0.0.255\u0007"_s << u"u"_s << u"5150"_s << kUnknownAddress << 0;
}

void TestFrmProp::badInputIsRefusedOrReadSoundly()
{
    QFETCH(QString, addr);
    QFETCH(QString, user);
    QFETCH(QString, port);
    QFETCH(QString, message);
    QFETCH(int, stored);
    ShownDialog s;
    FrmProp& d = s.dialog;
    d.TextAddr->setText(addr);
    d.TextUser->setText(user);
    d.TextPort->setText(port);
    ModalCatcher catcher;
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    // An accepted row shows no box, hides the dialog and stores the name unchanged, at its full
    // 256 characters in the longest case.
    if (message.isEmpty()) {
        QVERIFY(catcher.boxes.isEmpty());
        QVERIFY(!d.isVisible());
        QCOMPARE(g_UserName, user);
    } else {
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes.first().text, message);
        QCOMPARE(catcher.boxes.first().title, u"エラー"_s);
        QCOMPARE(catcher.boxes.first().buttons, 1);
        QVERIFY(d.isVisible());
        // The boxes have no length limit: nothing was cut off.
        QCOMPARE(d.TextAddr->text(), addr);
        QCOMPARE(d.TextUser->text(), user);
        QCOMPARE(d.TextPort->text(), port);
    }
    QCOMPARE(int(g_Port), stored);
}

void TestFrmProp::emptyFieldsAreReportedOneAtATime()
{
    ShownDialog s;
    FrmProp& d = s.dialog;
    d.TextAddr->clear();
    d.TextUser->clear();
    d.TextPort->clear();
    // One catcher for all four clicks, so its list shows how many boxes came up and in which
    // order.
    ModalCatcher catcher;
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    d.TextAddr->setText(u"10.0.0.255"_s);
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    d.TextPort->setText(u"5150"_s);
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    // A single blank counts as a name: it is neither trimmed nor taken for empty, so the fourth
    // click is accepted and only three messages are collected.
    d.TextUser->setText(u" "_s);
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    QStringList texts;
    for (const auto& box : catcher.boxes)
        texts << box.text;
    QCOMPARE(texts, (QStringList{kNoAddress, kNoPort, kNoUser}));
    QVERIFY(!d.isVisible());
    QCOMPARE(g_UserName, u" "_s);
}

void TestFrmProp::acceptsAndStores_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("stored");
    QTest::newRow("defaults") << u"5150"_s << 5150;
    // The fraction is cut off, not rounded to the nearest: 5150.9 is stored as 5150, not 5151.
    QTest::newRow("fraction rounds down") << u"5150.9"_s << 5150;
}

void TestFrmProp::acceptsAndStores()
{
    QFETCH(QString, port);
    QFETCH(int, stored);
    ShownDialog s;
    s.dialog.TextPort->setText(port);
    ModalCatcher catcher;
    QTest::mouseClick(s.dialog.OKButton, Qt::LeftButton);
    QVERIFY(catcher.boxes.isEmpty());
    QVERIFY(!s.dialog.isVisible());
    QCOMPARE(s.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(g_BroadcastAddr, u"192.168.10.20"_s);
    QCOMPARE(g_UserName, u"ユーザ名"_s);
    QCOMPARE(int(g_Port), stored);
    // The globals hold the texts as entered; destination() is the address as a QHostAddress, ready
    // to send to.
    QCOMPARE(Settings::destination(), QHostAddress(u"192.168.10.20"_s));
}

void TestFrmProp::focusStartsOnOkAndTabCycles()
{
    ShownDialog s;
    FrmProp& d = s.dialog;
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(QApplication::focusWidget(), d.OKButton);
    // The focus starts on OK, so the first Tab wraps to the address. Five presses pass through the
    // four widgets and wrap round a second time.
    const QList<QWidget*> cycle = {d.TextAddr, d.TextUser, d.TextPort, d.OKButton, d.TextAddr};
    for (QWidget* next : cycle) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TestFrmProp::enterConfirmsOnlyWithTheFocusOnOk_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("confirms");
    // The user's first key at start-up: the focus is on OK, and Enter presses it.
    QTest::newRow("Enter on OK") << u"OK"_s << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter on OK") << u"OK"_s << int(Qt::Key_Enter) << true;
    QTest::newRow("Enter in the address") << u"addr"_s << int(Qt::Key_Return) << false;
    QTest::newRow("Enter in the user name") << u"user"_s << int(Qt::Key_Return) << false;
    QTest::newRow("keypad Enter in the port") << u"port"_s << int(Qt::Key_Enter) << false;
}

void TestFrmProp::enterConfirmsOnlyWithTheFocusOnOk()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, confirms);
    ShownDialog s;
    FrmProp& d = s.dialog;
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // A default button would be pressed by Enter from the text boxes too, which the last three
    // rows rule out.
    QVERIFY(!d.OKButton->isDefault()); // OK is no default button, only the focused one
    const QHash<QString, QWidget*> widgets = {{u"OK"_s, d.OKButton},
                                              {u"addr"_s, d.TextAddr},
                                              {u"user"_s, d.TextUser},
                                              {u"port"_s, d.TextPort}};
    QWidget* target = widgets.value(focus);
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);
    ModalCatcher catcher;
    QTest::keyClick(target, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(!d.isVisible(), confirms);
    // 5150 is the port the dialog offers by itself, so it is stored without any typing; when Enter
    // does not confirm, the 0 from init remains.
    QCOMPARE(g_Port, qint16(confirms ? 5150 : 0));
    // Asked again because a QDialog can make an auto-default button the default one as the focus
    // moves.
    QVERIFY(!d.OKButton->isDefault());
}

void TestFrmProp::cannotBeClosedOrCancelled()
{
    ShownDialog s;
    FrmProp& d = s.dialog;
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QVERIFY(!d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // A plain QDialog takes Esc as reject and hides; this one must stay.
    QTest::keyClick(&d, Qt::Key_Escape);
    QVERIFY(d.isVisible());
    d.windowHandle()->close(); // what the window manager's close does
    QVERIFY(d.isVisible());
    QCOMPARE(g_Port, qint16(0));
}

void TestFrmProp::windowMenuOffersNoClose()
{
#ifndef Q_OS_WIN
    QSKIP("the window menu with its Close item and Alt+F4's SC_CLOSE are Windows' own");
#else
    if (QGuiApplication::platformName() != u"windows"_s)
        QSKIP("needs Windows' own window system, not Qt's offscreen one");
    ShownDialog s;
    FrmProp& d = s.dialog;
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const auto window = reinterpret_cast<HWND>(d.winId());
    // GetMenuState returns -1 when the menu has no such item, so this shows that Close has been
    // removed, not just greyed out.
    if (HMENU menu = GetSystemMenu(window, FALSE))
        QCOMPARE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), UINT(-1));
    // SendMessageW returns only after the window has handled the message. Taking Close out of the
    // menu does not stop this command from arriving, so the dialog has to refuse it as well.
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); // Alt+F4
    SendMessageW(window, WM_CLOSE, 0, 0);
    QCoreApplication::processEvents();
    QVERIFY(d.isVisible());
    QCOMPARE(g_Port, qint16(0));
#endif
}

void TestFrmProp::aLookupThatNeverAnswersLeavesTheDialogAtWork()
{
    HeldDialog h;
    FrmProp& d = h.dialog;
    QVERIFY(QTest::qWaitForWindowActive(&d));
    ModalCatcher catcher;
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    QCOMPARE(h.lookups.asked.size(), 1);
    QCOMPARE(h.lookups.asked.first().name, u"lan-broadcast.test"_s);
    QVERIFY(d.isLookingUp());
    // Checked before the event loop runs again: the lookup has begun, but the line appears only
    // after a delay.
    QVERIFY(!d.lblLooking->isVisible()); // a quick answer shows no line at all
    // The dialog goes on: its own timer says that it is looking, another one fires, keys
    // reach the boxes.
    QTRY_VERIFY(d.lblLooking->isVisible());
    QTimer tick;
    // The spy's wait runs the event loop, so a tick can arrive only if the pending lookup does not
    // block it.
    QSignalSpy ticked(&tick, &QTimer::timeout);
    tick.start(10);
    QVERIFY(ticked.wait());
    QVERIFY(d.isVisible());
    // More presses of OK, and Enter on it, ask nothing more while the first one waits.
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    d.OKButton->setFocus();
    QTest::keyClick(d.OKButton, Qt::Key_Return);
    // Still the one request from the first click; two further presses added none.
    QCOMPARE(h.lookups.asked.size(), 1);
    QVERIFY(d.isVisible());
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(g_Port, qint16(0));
}

void TestFrmProp::theAnswerIsTakenWhenItComes_data()
{
    QTest::addColumn<QList<QHostAddress>>("found");
    QTest::addColumn<QString>("destination"); // empty: refused

    // The IPv6 address comes first on purpose: the IPv4 one must be picked wherever it stands in
    // the list.
    QTest::newRow("the name's IPv4 address")
        << QList<QHostAddress>{QHostAddress(u"fd00::9"_s), QHostAddress(u"10.20.30.255"_s)}
        << u"10.20.30.255"_s;
    QTest::newRow("nothing found") << QList<QHostAddress>{} << QString();
    // A name that has only IPv6 addresses gets the same message as one not found; the IPv6 message
    // is for an address typed as such.
    QTest::newRow("only IPv6 found")
        << QList<QHostAddress>{QHostAddress(u"fd00::9"_s)} << QString();
}

void TestFrmProp::theAnswerIsTakenWhenItComes()
{
    QFETCH(QList<QHostAddress>, found);
    QFETCH(QString, destination);
    HeldDialog h;
    FrmProp& d = h.dialog;
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    // Waits until the line is on screen, so that the check at the end shows it being taken down.
    QTRY_VERIFY(d.lblLooking->isVisible());
    ModalCatcher catcher;
    // The answer comes through the event loop, as QHostInfo's does.
    QTimer::singleShot(0, &d, [&] { h.lookups.answer(0, found); });
    // Either way the lookup is over, but the outcome differs: a refusal leaves the dialog open
    // with its text and port 0, an acceptance hides it and stores.
    if (destination.isEmpty()) {
        QTRY_COMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes.first().text, kUnknownAddress);
        QVERIFY(d.isVisible());
        QCOMPARE(d.TextAddr->text(), u"lan-broadcast.test"_s);
        QCOMPARE(g_Port, qint16(0));
    } else {
        QTRY_VERIFY(!d.isVisible());
        QVERIFY(catcher.boxes.isEmpty());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // The name itself is stored, while destination() holds the address found for it.
        QCOMPARE(g_BroadcastAddr, u"lan-broadcast.test"_s);
        QCOMPARE(g_UserName, u"佐々木小次郎"_s);
        QCOMPARE(g_Port, qint16(5150));
        QCOMPARE(Settings::destination(), QHostAddress(destination));
    }
    QVERIFY(!d.isLookingUp());
    QVERIFY(!d.lblLooking->isVisible());
}

void TestFrmProp::aChangedBoxGivesUpTheLookup()
{
    HeldDialog h;
    FrmProp& d = h.dialog;
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    QTRY_VERIFY(d.lblLooking->isVisible());
    // The user sees the typo while the name is looked up, and corrects it.
    d.TextAddr->setFocus();
    // The cursor stands at the end after setText, so this removes the last letter and leaves
    // lan-broadcast.tes. The edit alone must end the lookup, without another press of OK.
    QTest::keyClick(d.TextAddr, Qt::Key_Backspace);
    QVERIFY(!d.isLookingUp());
    QVERIFY(!d.lblLooking->isVisible());
    ModalCatcher catcher;
    // Whether the lookup's context is gone or the dialog disregards the answer, the result must be
    // the same: no box, nothing stored, the dialog still open.
    h.lookups.answer(0, {QHostAddress(u"10.20.30.255"_s)}); // late, for a text no longer there
    QCoreApplication::processEvents();
    QVERIFY(d.isVisible());
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(g_Port, qint16(0));
    // The next OK looks up what the box holds now.
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
    QCOMPARE(h.lookups.asked.size(), 2);
    QCOMPARE(h.lookups.asked.at(1).name, u"lan-broadcast.tes"_s);
    // A different address from the late one (31 rather than 30 in the third place), so the final
    // check shows which answer was used.
    h.lookups.answer(1, {QHostAddress(u"10.20.31.255"_s)});
    QVERIFY(!d.isVisible());
    QCOMPARE(Settings::destination(), QHostAddress(u"10.20.31.255"_s));
}

// Creates the QApplication and runs the private slots. The include below brings in the meta-object
// code moc generates, needed because the class with Q_OBJECT is declared in a source file.
QTEST_MAIN(TestFrmProp)
#include "tst_frmprop.moc"
