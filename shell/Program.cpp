#include "Program.h"

#include "DesktopWindow.h"
#include "ErrorBox.h"
#include "MenuControl.h"
#include "Pictures.h"
#include "SendFailureText.h"
#include "UdpSocket.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QTimer>

#include <cstdlib>
#include <utility>

namespace {
const QString kTip = QStringLiteral("Quorvel");
// At most one report of a failed send per poll interval: a dead link fails every send.
constexpr qint64 kSendFailureQuietMs = TriTray::kPollIntervalMs;

// Draws a checkable menu item that is not checked as a plain one: many styles draw an empty
// box there, where the pop-up item is to show its check mark or nothing. A screen reader
// still hears the item as checkable and not checked.
class NoEmptyCheckBoxStyle final : public QProxyStyle
{
public:
    NoEmptyCheckBoxStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element == CE_MenuItem && item &&
            item->checkType != QStyleOptionMenuItem::NotCheckable && !item->checked) {
            QStyleOptionMenuItem plain(*item);
            plain.checkType = QStyleOptionMenuItem::NotCheckable;
            QProxyStyle::drawControl(element, &plain, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

std::unique_ptr<DatagramSocket> orReal(std::unique_ptr<DatagramSocket> socket)
{
    return socket ? std::move(socket) : std::make_unique<UdpSocket>();
}
} // namespace

Program::Program() : Program(Options{}) {}

Program::Program(Options options)
    : m_lookUp(std::move(options.lookUp)),
      m_hostFoldsDoubleClick(std::move(options.hostFoldsDoubleClick)),
      m_clock(options.clock ? *options.clock : Clock::system()),
      m_station(*this, orReal(std::move(options.svrSoc)), orReal(std::move(options.cliSoc))),
      m_windows(m_station, options.screenWidth,
                [this](QWidget* panel) {
                    RemoveCloseMenu(panel);
                    // The tray menu is one key away from the panel, with a tray or without.
                    connect(static_cast<FrmButton*>(panel), &FrmButton::menuKeyPressed, this,
                            &Program::menuKeyPressed);
                    connect(static_cast<FrmButton*>(panel), &FrmButton::dialogKeyPressed, this,
                            &Program::activateOpenDialog);
                }),
      m_healthNotices(kTip, std::move(options.notifier))
{
    TrayMenu.setTitle(QStringLiteral("TrayMenu"));
    mnuPopup =
        TrayMenu.addAction(QStringLiteral("ポップアップ(&P)"), this, &Program::mnuPopup_Click);
    mnuPopup->setCheckable(true);
    mnuPopup->setChecked(true);
    mnuNeta = TrayMenu.addAction(QStringLiteral("ネタ披露(&D)"), this, &Program::mnuNeta_Click);
    mnuVer = TrayMenu.addAction(QStringLiteral("バージョン情報"), this, &Program::mnuVer_Click);
    mnuExit = TrayMenu.addAction(QStringLiteral("終了(&X)"), this, &Program::mnuExit_Click);
    auto* menuStyle = new NoEmptyCheckBoxStyle();
    menuStyle->setParent(this);
    TrayMenu.setStyle(menuStyle);

    endProgram = [] {
        // Make sure the tray host has seen the icon go before the process does.
        QGuiApplication::sync();
        std::_Exit(EXIT_SUCCESS);
    };
    connect(&m_station, &TriTray::sendFailed, this, [this](const SendFailure& failure) {
        showSendFailure(SendFailureText::describe(failure));
    });
    m_station.setClock(m_clock);
}

Program::~Program()
{
    delete m_neta;
    delete m_newTri;
    delete m_about;
    delete m_sendFailureBox;
}

void Program::start()
{
    m_station.Load(*this);
    m_panelShortcut = std::make_unique<GlobalShortcut>([this] { panelKeyPressed(); });
    m_panelService = std::make_unique<PanelService>([this] { panelAskedFor(); });
}

FrmProp& Program::settingsDialog()
{
    if (!m_prop)
        m_prop = std::make_unique<FrmProp>(UdpSocket::LocalIP(), m_lookUp);
    return *m_prop;
}

void Program::askSettings()
{
    // OK is the only way out of the dialog; anything else means the session is ending.
    if (settingsDialog().exec() != QDialog::Accepted)
        endProgram();
}

void Program::addTrayIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // No notification area: the windows stay up, and the panel offers the tray menu,
        // so the station can still be used and ended.
        FrmButton& panel = m_windows.button();
        panel.setContextMenuPolicy(Qt::CustomContextMenu);
        connect(&panel, &QWidget::customContextMenuRequested, this,
                [this, &panel](const QPoint& pos) { rightButtonPressed(panel.mapToGlobal(pos)); });
        showDisplayWindows();
        return;
    }
    m_tray = new QSystemTrayIcon(Pictures::trayIcon(), this);
    m_tray->setToolTip(kTip);
    m_healthNotices.setTray(m_tray);
    // No context menu is set: the menu opens from trayActivated, after the steps before it.
    connect(m_tray, &QSystemTrayIcon::activated, this, &Program::trayActivated);
    m_tray->show();
    offerMenuToStatusNotifierHost();
}

void Program::offerMenuToStatusNotifierHost()
{
    // An XEmbed tray leaves the right button to the program, which opens its menu itself
    // (trayActivated); Qt draws such an icon in a window of its own. A StatusNotifier host
    // may instead show only a menu the icon publishes: Xfce's panel offers its own panel
    // menu otherwise, and the program's would be out of reach. The same items go there.
    // Elsewhere (Windows, macOS) Qt would show a published menu itself, beside the
    // program's own.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland"))
        return;
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->inherits("QSystemTrayIconSys"))
            return;
    m_hostMenu.addActions(TrayMenu.actions());
    m_tray->setContextMenu(&m_hostMenu);
}

void Program::reportBindFailure(qint16 port, const QString& reason)
{
    showErrorBox(
        m_prop.get(),
        QStringLiteral("ポート番号 %1 を開けませんでした。別のポート番号を入力してください。\n%2")
            .arg(port)
            .arg(reason));
}

void Program::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context: // the right button's press
        rightButtonPressed(QCursor::pos());
        break;
    case QSystemTrayIcon::Trigger:
        // Most StatusNotifier hosts report every left click as Trigger and have no
        // double-click of their own, so two of them within the double-click time are one.
        // GNOME's sends one for the whole double-click (a single click opens the menu
        // there). An XEmbed tray reports Trigger and then DoubleClick, which never gets
        // here twice. The host is asked each time: it may change while the program runs.
        if (m_hostFoldsDoubleClick && m_hostFoldsDoubleClick()) {
            m_lastTrigger.reset();
            showDisplayWindows();
        } else if (m_lastTrigger &&
                   m_clock.now() - *m_lastTrigger <= QApplication::doubleClickInterval()) {
            m_lastTrigger.reset();
            showDisplayWindows();
        } else {
            m_lastTrigger = m_clock.now();
        }
        break;
    case QSystemTrayIcon::DoubleClick:
        m_lastTrigger.reset();
        showDisplayWindows();
        break;
    default: // the middle button: nothing
        break;
    }
}

void Program::showDisplayWindows()
{
    m_windows.result().show();
    m_windows.button().show();
    m_windows.message().show();
}

void Program::rightButtonPressed(const QPoint& globalPos)
{
    openTrayMenu(globalPos, false);
}

void Program::menuKeyPressed(const QPoint& globalPos)
{
    openTrayMenu(globalPos, true);
}

void Program::panelKeyPressed()
{
    showDisplayWindows();
    m_windows.button().takeKeyboard();
}

void Program::panelAskedFor()
{
    panelKeyPressed();
    DesktopWindow::bringForwardAsAsked(&m_windows.button());
}

void Program::openTrayMenu(const QPoint& globalPos, bool onFirstItem)
{
    // The station has no window of its own to bring forward; the menu takes the focus
    // itself. What is waiting runs first, so the menu never opens on stale state.
    QCoreApplication::processEvents();
    if (onFirstItem) {
        // Once the menu is up: opening it chooses no item.
        QTimer::singleShot(0, &TrayMenu, [this] {
            if (TrayMenu.isVisible() && !TrayMenu.activeAction())
                TrayMenu.setActiveAction(mnuPopup);
        });
    }
    TrayMenu.exec(globalPos);
}

void Program::mnuPopup_Click()
{
    // QAction has already flipped its check mark; the flag follows it.
    m_station.m_Popup = mnuPopup->isChecked();
}

void Program::mnuNeta_Click()
{
    if (!m_neta) {
        m_neta = new FrmNeta(m_station);
        m_focusReturn.watch(m_neta);
    }
    m_neta->show();
    m_neta->raise();
    m_neta->activateWindow();
}

void Program::mnuVer_Click()
{
    if (!m_about) {
        m_about = new frmAbout();
        m_focusReturn.watch(m_about);
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void Program::mnuExit_Click()
{
    if (m_tray)
        m_tray->hide();
    endProgram();
}

void Program::showSendFailure(const QString& message)
{
    const qint64 now = m_clock.now();
    if (m_lastSendFailure && now - *m_lastSendFailure < kSendFailureQuietMs)
        return;
    m_lastSendFailure = now;
    if (m_tray && m_tray->isVisible()) {
        m_tray->showMessage(kTip, message, HealthNotices::warningIcon(), 10000);
        return;
    }
    // Without a tray, a box that does not wait for an answer: a modal one would stall
    // every datagram behind it.
    if (!m_sendFailureBox) {
        m_sendFailureBox = new QMessageBox(QMessageBox::NoIcon, kTip, QString(), QMessageBox::Ok);
        m_sendFailureBox->setTextFormat(Qt::PlainText);
        m_sendFailureBox->setWindowModality(Qt::NonModal);
        removeButtonIcons(*m_sendFailureBox);
        DesktopWindow::keepOnDesktop(m_sendFailureBox);
    }
    m_sendFailureBox->setText(message);
    m_sendFailureBox->show();
}

void Program::ResetHeCounter()
{
    m_windows.button().ResetHeCounter();
}

void Program::SetHeListUser(const QString& strUser, const QString& strHe)
{
    FrmResult& bar = m_windows.result();
    if (m_inBurst)
        bar.holdPresentation(); // drawn once, when the burst has been handled
    bar.SetHeListUser(strUser, strHe);
}

void Program::datagramsEnd()
{
    m_inBurst = false;
    if (m_windows.hasResult())
        m_windows.result().releasePresentation();
}

void Program::insertMessage(const QString& line)
{
    m_windows.message().insertLine(line);
}

void Program::showMessageLog()
{
    m_windows.message().show();
}

void Program::showResultBar()
{
    m_windows.result().show();
}

void Program::showReactionPanel()
{
    m_windows.button().show();
}

void Program::showTriviaDialog()
{
    if (!m_newTri) {
        m_newTri = new FrmNewTri();
        m_focusReturn.watch(m_newTri);
    }
    // The text comes next: the dialog is shown with it in place, since a screen reader reads
    // the dialog the moment it hears of it.
    m_triviaToShow = true;
}

void Program::setTriviaText(const QString& text)
{
    if (!m_newTri)
        return;
    if (std::exchange(m_triviaToShow, false))
        m_newTri->present(text);
    else
        m_newTri->setTriviaText(text);
}

void Program::activateOpenDialog()
{
    for (QWidget* dialog :
         {static_cast<QWidget*>(m_newTri.data()), static_cast<QWidget*>(m_neta.data()),
          static_cast<QWidget*>(m_about.data())}) {
        if (dialog && dialog->isVisible()) {
            dialog->raise();
            dialog->activateWindow();
            return;
        }
    }
    m_windows.result().beginKeyboardReview();
}

void Program::healthProblemBegan(const HealthNotice& notice)
{
    m_healthNotices.began(notice);
}

void Program::healthProblemEnded(HealthNotice::Problem problem)
{
    m_healthNotices.ended(problem);
}
