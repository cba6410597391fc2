/*
 * Answers the command line, picks the window system and covers the moment Qt connects to it. main
 * calls answerCommandLine before any display is needed, takes a Session, passes it to
 * screenReachable and preferredPlatform, then calls useQtEventLoop and holds a PlatformGuard while
 * QApplication is made; loadQtJapanese and refuseUnknownArguments follow. An optional result that
 * holds a value is the exit status to end with. The guard and its message handler share two
 * globals, so only one guard may exist at a time.
 */
#include "StartUp.h"

#include "PanelService.h"
#include "frmAbout.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace StartUp {

namespace {

void setApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                                .arg(frmAbout::kMajor)
                                                .arg(frmAbout::kMinor)
                                                .arg(frmAbout::kRevision));
}

// Qt's own options (-platform, -display, -stylesheet, ...) are single-dash words; read as
// compacted letters, -stylesheet would contain -h.
void describe(QCommandLineParser& parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("同じネットワークの仲間とトリビアを披露し合い、「へぇ～」を送り合います。\n"
                       "起動すると設定ダイアログが開き、ブロードキャストアドレス、ユーザ名、"
                       "ポート番号を尋ねます。"));
    // Qt's own help option would also offer --help-all, which needs the display.
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("この説明を表示します。")));
    parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                                        QStringLiteral("バージョン情報を表示します。")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("panel"),
        QStringLiteral(
            "動いている Quorvel の「へぇ～」の窓を表示し、キーボードをそこへ移します。")));
}

void print(FILE* to, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

QByteArray env(const char* name)
{
    return qgetenv(name);
}

QtMessageHandler g_previous = nullptr;
std::vector<std::pair<QtMsgType, std::pair<QString, QString>>>* g_heldBack = nullptr;

// Active while a PlatformGuard lives. A fatal message must not return to Qt, which would abort;
// other messages wait for the guard's destructor.
void holdBack(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        print(stderr, noScreenMessage() + u'\n');
        // _Exit runs no destructors or exit handlers; the text is already out because print
        // flushes. Messages held so far are dropped.
        std::_Exit(EXIT_FAILURE);
    }
    if (g_heldBack)
        g_heldBack->push_back(
            {type, {QString::fromUtf8(context.category ? context.category : ""), message}});
}

} // namespace

QString noScreenMessage()
{
    return QStringLiteral("Quorvel: 画面に接続できません。デスクトップの中の端末から起動するか、"
                          "環境変数 DISPLAY を設定してください。");
}

QString slowScreenMessage(const QString& display)
{
    return QStringLiteral("Quorvel: 画面（%1）の応答を待っています。混み合っている X サーバーは"
                          "応答が遅れることがあります。このままお待ちください（やめるには "
                          "Ctrl+C）。")
        .arg(display);
}

// The application owns the translator as its parent, since Qt keeps only a pointer to it. The
// probe's translator dies with the probe, so main calls this again for the QApplication.
bool loadQtJapanese(QCoreApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

std::optional<int> answerCommandLine(int argc, char** argv)
{
    // A bare core application: it needs no display, and it carries the translations for
    // the parser's own texts.
    QCoreApplication probe(argc, argv);
    setApplicationNames();
    loadQtJapanese(probe);
    QCommandLineParser parser;
    describe(parser);
    // Errors wait until Qt has taken its own options (refuseUnknownArguments).
    parser.parse(QCoreApplication::arguments());
    // Help wins over version, and version over panel, when several are given.
    if (parser.isSet(QStringLiteral("help"))) {
        print(stdout, parser.helpText());
        return EXIT_SUCCESS;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        print(stdout, QStringLiteral("Quorvel %1\n").arg(frmAbout::versionLine()));
        return EXIT_SUCCESS;
    }
    if (parser.isSet(QStringLiteral("panel")))
        return PanelService::ask();
    return std::nullopt;
}

// The list must start with the program name, which the parser skips. Given foo bar, parsing
// succeeds but leaves two positional arguments, reported as "foo bar"; an unknown option fails the
// parse and is reported through errorText.
std::optional<int> refuseUnknownArguments(const QStringList& arguments)
{
    setApplicationNames();
    QCommandLineParser parser;
    describe(parser);
    const bool parsed = parser.parse(arguments);
    if (parsed && parser.positionalArguments().isEmpty())
        return std::nullopt;
    const QString what = parsed ? parser.positionalArguments().join(u' ') : parser.errorText();
    print(stderr, QStringLiteral("Quorvel: 使えない引数です: %1\n"
                                 "使い方は quorvel --help で表示されます。\n")
                      .arg(what));
    return EXIT_FAILURE;
}

Session currentSession(int argc, char** argv)
{
    Session s;
    s.platformChoice = env("QT_QPA_PLATFORM");
    s.sessionType = env("XDG_SESSION_TYPE");
    s.waylandDisplay = env("WAYLAND_DISPLAY");
    s.display = env("DISPLAY");
    // Starts past the program name. Both spellings count: -platform xcb as two arguments,
    // -platform=xcb as one.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-platform" || arg == "--platform" || arg.startsWith("-platform=") ||
            arg.startsWith("--platform="))
            s.platformArgument = true;
    }
    return s;
}

QByteArray preferredPlatform(const Session& session, const std::function<bool()>& xAnswers)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!session.platformChoice.isEmpty() || session.platformArgument)
        return {};
    // xAnswers may wait long for a slow server, so it is asked only when it can change the result.
    // In a Wayland session with DISPLAY set to :0, an answer gives xcb and none gives an empty
    // name.
    if (!session.isWayland() || session.display.isEmpty())
        return {};
    return xAnswers() ? QByteArray("xcb") : QByteArray();
#else
    // One window system, and no xcb plugin to ask for, even where WAYLAND_DISPLAY is set
    // (Wine passes the Linux desktop's environment on).
    Q_UNUSED(session);
    Q_UNUSED(xAnswers);
    return {};
#endif
}

bool screenReachable(const Session& session, const std::function<bool()>& xAnswers)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // A -platform argument overrides QT_QPA_PLATFORM in Qt, so xcb from the environment is probed
    // only without one.
    if (session.platformChoice == "xcb" && !session.platformArgument)
        return !session.display.isEmpty() && xAnswers();
    if (!session.platformChoice.isEmpty() || session.platformArgument)
        return true; // Qt tries what the user asked for; PlatformGuard covers its failure
    // Tests WAYLAND_DISPLAY rather than isWayland(): a session marked only by XDG_SESSION_TYPE
    // falls through to the X test.
    if (!session.waylandDisplay.isEmpty())
        return true;
    return !session.display.isEmpty() && xAnswers();
#else
    Q_UNUSED(session);
    Q_UNUSED(xAnswers);
    return true;
#endif
}

void useQtEventLoop()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    qputenv("QT_NO_GLIB", "1");
#endif
}

PlatformGuard::PlatformGuard()
{
    // Made before the handler goes in, since holdBack drops messages while g_heldBack is null.
    g_heldBack = new std::vector<std::pair<QtMsgType, std::pair<QString, QString>>>();
    g_previous = qInstallMessageHandler(holdBack);
}

PlatformGuard::~PlatformGuard()
{
    // The old handler goes back first, so that messages raised during the replay go straight out
    // instead of into the list being walked.
    qInstallMessageHandler(g_previous);
    auto* held = std::exchange(g_heldBack, nullptr);
    for (const auto& [type, text] : *held) {
        const QByteArray category = text.first.toUtf8();
        // Only type, category and text were kept, so file, line and function stay empty. The
        // context points into the byte array above, which must outlive it.
        const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
        if (g_previous)
            g_previous(type, context, text.second);
        else
            qt_message_output(type, context, text.second);
    }
    delete held;
}

} // namespace StartUp
