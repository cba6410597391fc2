#include "CompositionGuard.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

// What an input method's events do to the guard: a composition that ends with nothing put
// in resets the input method once; one that ends in text, or events of no composition,
// do not.

namespace {

// One step of an input method: the composition it shows and the text it puts in.
struct Step
{
    QString preedit;
    QString commit;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestCompositionGuard : public QObject
{
    Q_OBJECT

private slots:
    void resetsOnlyWhenACompositionIsErased_data();
    void resetsOnlyWhenACompositionIsErased();
};

void TestCompositionGuard::resetsOnlyWhenACompositionIsErased_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<int>("resets");
    QTest::newRow("erased with BackSpace")
        << QList<Step>{{u"と"_s, {}}, {u"とり"_s, {}}, {u"と"_s, {}}, {{}, {}}} << 1;
    QTest::newRow("confirmed") << QList<Step>{{u"とり"_s, {}}, {{}, u"鳥"_s}} << 0;
    QTest::newRow("confirmed, then the composition hidden")
        << QList<Step>{{u"とり"_s, {}}, {{}, u"鳥"_s}, {{}, {}}} << 0;
    QTest::newRow("an empty event with no composition before") << QList<Step>{{{}, {}}} << 0;
    QTest::newRow("erased twice") << QList<Step>{{u"あ"_s, {}}, {{}, {}}, {u"い"_s, {}}, {{}, {}}}
                                  << 2;
}

void TestCompositionGuard::resetsOnlyWhenACompositionIsErased()
{
    QFETCH(QList<Step>, steps);
    QFETCH(int, resets);
    int reset = 0;
    CompositionGuard guard([&] { ++reset; });
    QLineEdit box;
    box.installEventFilter(&guard);
    for (const Step& step : std::as_const(steps)) {
        QInputMethodEvent event(step.preedit, {});
        event.setCommitString(step.commit);
        QApplication::sendEvent(&box, &event);
    }
    QCOMPARE(reset, 0); // after the event has been handled, not inside it
    QCoreApplication::processEvents();
    QCOMPARE(reset, resets);
    // What the box holds is Qt's own handling, unchanged.
    QCOMPARE(box.text(),
             steps.size() > 1 && !steps[1].commit.isEmpty() ? steps[1].commit : QString());
}

QTEST_MAIN(TestCompositionGuard)
#include "tst_compositionguard.moc"
