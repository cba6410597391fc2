#include "Program.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt ends the process with an English message of its own when it finds no screen; started
// from a remote shell or a service, the user learns what to do here first.
bool screenReachable()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    if (!screenReachable()) {
        std::fputs("Quorvel: 画面に接続できません。デスクトップの中の端末から起動するか、"
                   "環境変数 DISPLAY を設定してください。\n",
                   stderr);
        return EXIT_FAILURE;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationVersion(QStringLiteral("0.96.0"));
    // The station lives in the tray: closing a dialog must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // No application-wide window icon: Qt would give it to every window, and the dialogs
    // have none of their own. The tray icon carries the picture.

    Program program;
    program.start();
    return app.exec();
}
