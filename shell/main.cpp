#include "CompositionGuard.h"
#include "DisplayProbe.h"
#include "Program.h"
#include "StartUp.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// An X server that has taken the connection is there: on a loaded machine, or with a
// compositor that starts Xwayland on the first connection, its answer may take a while,
// and it is waited for as long as a user would wait for a program to come up. A server
// that is not there, or turns the connection away, is known at once.
constexpr int kDisplayWaitMs = 180000;
// From then on the user is told what the program is waiting for.
constexpr int kDisplaySlowNoticeMs = 3000;

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> status = StartUp::answerCommandLine(argc, argv))
        return *status;

    const StartUp::Session session = StartUp::currentSession(argc, argv);
    std::optional<bool> xAnswers; // asked once, and only when it matters
    // Open until Qt's own connection stands: a server whose only client the probe was
    // would start over as it left, and drop Qt's connection coming in meanwhile.
    DisplayProbe::HeldConnection probe;
    const auto answers = [&] {
        if (!xAnswers)
            xAnswers = DisplayProbe::xServerAnswer(
                           session.display, kDisplayWaitMs, kDisplaySlowNoticeMs,
                           [&] {
                               std::fprintf(stderr, "%s\n",
                                            qPrintable(StartUp::slowScreenMessage(
                                                QString::fromLocal8Bit(session.display))));
                           },
                           &probe) == DisplayProbe::Answer::Answered;
        return *xAnswers;
    };
    // Started from a remote shell or a service, the user learns what to do here rather
    // than from Qt's English abort.
    if (!StartUp::screenReachable(session, answers)) {
        std::fprintf(stderr, "%s\n", qPrintable(StartUp::noScreenMessage()));
        return EXIT_FAILURE;
    }
    const QByteArray platform = StartUp::preferredPlatform(session, answers);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);

    StartUp::useQtEventLoop();
    std::optional<StartUp::PlatformGuard> guard(std::in_place);
    QApplication app(argc, argv);
    guard.reset();
    probe.close();
    StartUp::loadQtJapanese(app);
    if (const std::optional<int> status = StartUp::refuseUnknownArguments(app.arguments()))
        return *status;
    // The station lives in the tray: closing a dialog must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // No application-wide window icon: Qt would give it to every window, and the dialogs
    // have none of their own. The tray icon carries the picture.

    CompositionGuard compositions;
    app.installEventFilter(&compositions);

    Program program;
    program.start();
    return app.exec();
}
