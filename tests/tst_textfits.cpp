/*
 * Checks that the label and button texts of five of the program's windows fit their boxes under
 * the fonts desktops set. Each data row sets an application font, builds a fresh set of windows,
 * shows their labels and buttons and collects the texts cutText() finds too large. A second test
 * goes the other way: under a font smaller than those, the controls must keep its size. The
 * application font belongs to the whole process, so init() saves it before each row and cleanup()
 * puts it back.
 */
#include "DottedResolver.h"
#include "FrmButton.h"
#include "FrmNeta.h"
#include "FrmNewTri.h"
#include "FrmProp.h"
#include "MemoryLan.h"
#include "RecordingView.h"
#include "TriTray.h"
#include "frmAbout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStyleOptionButton>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Where a control's text would be cut: the part of its box the text does not fit in.
QString cutText(QWidget* control)
{
    QString text;
    QRect room;
    int flags = 0;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // A label that shows a picture has no text to fit.
        if (!label->pixmap().isNull())
            return {};
        text = label->text();
        room = label->contentsRect();
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        text = button->text();
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        // The text may use only what the style leaves inside the button's frame and margins.
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // The & that marks a shortcut is not drawn, so it must not add to the width.
        flags = Qt::TextShowMnemonic;
    }
    if (text.isEmpty())
        return {};
    // Measured in the control's own font, which can differ from the application font once a window
    // has adjusted it.
    const QSize needed = control->fontMetrics().size(flags, text);
    if (needed.width() <= room.width() && needed.height() <= room.height())
        return {};
    return u"\"%1\" needs %2 x %3 in %4 x %5"_s.arg(text)
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height());
}

// Every window of the program with texts in boxes of fixed size.
struct Windows
{
    // Members are built in the order they are declared below, whatever the order here: station
    // takes lan and view, and neta and panel take station. Moving a declaration could hand out an
    // object that is not built yet.
    Windows()
        : station(view, lan.socket(), lan.socket()), prop(u"192.168.1.255"_s, resolveDottedOnly),
          neta(station), panel(station, 1280, 303, [] {})
    {
    }

    QList<QWidget*> all() { return {&prop, &neta, &newTri, &about, &panel}; }

    MemoryLan lan;
    RecordingView view;
    TriTray station;
    FrmProp prop;
    FrmNeta neta;
    FrmNewTri newTri;
    frmAbout about;
    FrmButton panel;
};

} // namespace

class TestTextFits : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_font = QApplication::font(); }
    void cleanup() { QApplication::setFont(m_font); }
    void everyTextStaysWholeUnderTheDesktopsFont_data();
    void everyTextStaysWholeUnderTheDesktopsFont();
    void aFontThatFitsIsKept();

private:
    QFont m_font;
};

void TestTextFits::everyTextStaysWholeUnderTheDesktopsFont_data()
{
    QTest::addColumn<QFont>("font");
    const auto points = [](const char* family, qreal size) {
        QFont font(QString::fromLatin1(family));
        font.setPointSizeF(size);
        return font;
    };
    // A pixel size does not depend on the screen's DPI, so the doubled case is the same on every
    // machine: 9 × 192 / 72 = 24.
    const auto pixels = [](const char* family, int size) {
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(size);
        return font;
    };
    QTest::newRow("the 9-point font the boxes were drawn for") << points("Sans Serif", 9);
    QTest::newRow("GNOME: Cantarell 11") << points("Cantarell", 11);
    QTest::newRow("KDE: Noto Sans 10") << points("Noto Sans", 10);
    QTest::newRow("Xfce: Sans 10") << points("Sans", 10);
    QTest::newRow("a large-text setting: Cantarell 14") << points("Cantarell", 14);
    // A doubled DPI that Qt does not scale by (Xft.dpi 192): 9 points are 24 pixels.
    QTest::newRow("HiDPI without scaling: 24 pixels") << pixels("Sans Serif", 24);
}

void TestTextFits::everyTextStaysWholeUnderTheDesktopsFont()
{
    QFETCH(QFont, font);
    // Set before the windows are built, so that their constructors already see this font.
    QApplication::setFont(font);
    Windows windows;
    QStringList cut;
    int texts = 0;
    for (QWidget* window : windows.all()) {
        QList<QWidget*> controls;
        for (QLabel* label : window->findChildren<QLabel*>())
            controls << label;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            controls << button;
        // Each text as the user sees it: a control hidden until later (the settings dialog's
        // line while a host name is looked up) is fitted as it comes up.
        window->show();
        for (QWidget* control : controls) {
            control->show();
            if (const QString c = cutText(control); !c.isEmpty())
                cut << window->windowTitle() + u": "_s + c;
            texts += !control->property("text").toString().isEmpty();
        }
    }
    // Without this count, a run that found no controls would pass, since nothing would be cut.
    QVERIFY(texts >= 12); // the labels and buttons of all five
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
}

void TestTextFits::aFontThatFitsIsKept()
{
    QFont small(u"Sans Serif"_s);
    small.setPointSizeF(7);
    QApplication::setFont(small);
    Windows windows;
    for (QWidget* window : windows.all())
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (!button->text().isEmpty())
                QCOMPARE(button->font().pointSizeF(), 7.0);
    // Labels are checked by one sample, buttons in all five windows.
    QCOMPARE(windows.prop.findChildren<QLabel*>().first()->font().pointSizeF(), 7.0);
}

QTEST_MAIN(TestTextFits)
#include "tst_textfits.moc"
