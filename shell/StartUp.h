#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QCoreApplication;

// What happens before the first window: the command line, the choice of window system,
// what to say when there is none, and Qt's own texts in Japanese.
namespace StartUp {

// The one message for every way of having no screen to show the windows on.
QString noScreenMessage();
// Said while an X server that took the connection has not answered yet.
QString slowScreenMessage(const QString& display);

// Installs Qt's Japanese translations into the application, whatever the locale: the
// program speaks Japanese, and so must the reasons, menus and buttons Qt supplies.
// False when the translations are not installed (Qt's English stays then).
bool loadQtJapanese(QCoreApplication& app);

// --help and --version, answered on standard output with no display needed. Returns the
// exit status when the program is to end here.
std::optional<int> answerCommandLine(int argc, char** argv);
// After QApplication has taken its own options: anything left is a mistake, reported in
// Japanese. Returns the exit status when the program is to end here.
std::optional<int> refuseUnknownArguments(const QStringList& arguments);

struct Session
{
    QByteArray platformChoice;     // QT_QPA_PLATFORM
    bool platformArgument = false; // -platform on the command line
    QByteArray sessionType;        // XDG_SESSION_TYPE
    QByteArray waylandDisplay;     // WAYLAND_DISPLAY
    QByteArray display;            // DISPLAY

    // A Wayland session, whichever platform the program then takes in it.
    bool isWayland() const { return sessionType == "wayland" || !waylandDisplay.isEmpty(); }
};
Session currentSession(int argc, char** argv);

// The platform to ask Qt for, or empty to leave Qt's own choice: in a Wayland session
// with an X server that answers, X (Xwayland), since the windows stand at fixed places
// and Wayland lets no program place its windows. Whatever the user chose wins. Only Linux
// and the BSDs have the choice; elsewhere it is always Qt's.
QByteArray preferredPlatform(const Session& session, const std::function<bool()>& xAnswers);

// Whether there is a screen to start on at all, as far as can be told before Qt tries. X
// chosen by name is asked first too, so that a slow server is waited for with a word to
// the user rather than in silence inside Qt.
bool screenReachable(const Session& session, const std::function<bool()>& xAnswers);

// Qt's own event loop rather than GLib's, where Qt would take GLib's (Linux and the BSDs).
// After every wake-up GLib's loop asks each of its sources whether it has work, a walk
// through code and data that the rest of the turn never needs; for a station woken mostly
// to answer a poll, that walk cost more than reading the poll and sending the answer.
// Nothing the program uses runs on GLib's loop: the tray, the notifications, the input
// methods and the screen readers all reach the desktop through Qt's own D-Bus and X
// connections. (GTK's colour, font and file dialogs would; the program shows none.)
// Before the application object is made.
void useQtEventLoop();

// Qt ends the process with an English message when its window system cannot be reached;
// while the application object is being made, that becomes the Japanese message instead.
// Messages Qt writes meanwhile are held back and written once it has come up.
class PlatformGuard
{
public:
    PlatformGuard();
    ~PlatformGuard();
    PlatformGuard(const PlatformGuard&) = delete;
    PlatformGuard& operator=(const PlatformGuard&) = delete;
};

} // namespace StartUp
