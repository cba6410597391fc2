#pragma once

#include "Clock.h"
#include "DisplayWindows.h"
#include "FocusReturn.h"
#include "FrmNeta.h"
#include "FrmNewTri.h"
#include "FrmProp.h"
#include "GlobalShortcut.h"
#include "HealthNotices.h"
#include "PanelService.h"
#include "StationView.h"
#include "StatusNotifierHost.h"
#include "TriTray.h"
#include "frmAbout.h"

#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

// The whole program around the station: the windows it shows, the settings dialog at
// start-up, and the tray icon with its menu.
class Program : public QObject, public StationView, public StationHost
{
    Q_OBJECT

public:
    struct Options
    {
        std::unique_ptr<DatagramSocket> svrSoc; // real UDP sockets when left empty
        std::unique_ptr<DatagramSocket> cliSoc;
        int screenWidth = 0; // the primary screen's when 0
        SettingsRules::HostLookupLater lookUp = SettingsRules::lookUpHostLater;
        // Whether the session's StatusNotifier host sends a double-click as one Activate.
        std::function<bool()> hostFoldsDoubleClick = StatusNotifierHost::foldsDoubleClick;
        std::unique_ptr<DesktopNotifier> notifier; // the session bus's service when left empty
        Clock* clock = nullptr;                    // the system's when empty
    };

    Program();
    explicit Program(Options options);
    ~Program() override;

    // Start-up: settings, pop-up on, tray icon, receiving port, poll timer.
    void start();

    TriTray& station() { return m_station; }
    DisplayWindows& windows() { return m_windows; }
    FrmProp& settingsDialog();
    FrmNeta* shareDialog() const { return m_neta; }
    FrmNewTri* triviaDialog() const { return m_newTri; }
    frmAbout* aboutDialog() const { return m_about; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    HealthNotices& healthNotices() { return m_healthNotices; }
    // The key that brings the panel from anywhere, once started; none where the platform
    // offers no such key.
    GlobalShortcut* panelShortcut() const { return m_panelShortcut.get(); }

    QMenu TrayMenu;
    QAction* mnuPopup;
    QAction* mnuNeta;
    QAction* mnuVer;
    QAction* mnuExit;

    // Ends the process at once; tests put something milder here.
    std::function<void()> endProgram;

    // What the tray icon reports; also what a right-button press on the reaction panel
    // does when there is no notification area.
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void rightButtonPressed(const QPoint& globalPos);
    // The Menu key or Shift+F10 on the panel: the menu opens on its first item, which a
    // screen reader reads out; a menu with nothing selected it passes over in silence.
    void menuKeyPressed(const QPoint& globalPos);
    // The program's own key from anywhere on the desktop: the three windows shown and the
    // keyboard on the reaction panel.
    void panelKeyPressed();
    // The same, asked by `quorvel --panel`.
    void panelAskedFor();

    // StationView
    void ResetHeCounter() override;
    void SetHeListUser(const QString& strUser, const QString& strHe) override;
    void insertMessage(const QString& line) override;
    void showMessageLog() override;
    void showResultBar() override;
    void showReactionPanel() override;
    void showTriviaDialog() override;
    void setTriviaText(const QString& text) override;
    void datagramsBegin() override { m_inBurst = true; }
    void datagramsEnd() override;
    void healthProblemBegan(const HealthNotice& notice) override;
    void healthProblemEnded(HealthNotice::Problem problem) override;

    // StationHost
    void askSettings() override;
    void addTrayIcon() override;
    void reportBindFailure(qint16 port, const QString& reason) override;

private:
    void mnuPopup_Click();
    void mnuNeta_Click();
    void mnuVer_Click();
    void mnuExit_Click();
    void showSendFailure(const QString& message);
    // The result bar, the reaction panel and the message log, in that order.
    void showDisplayWindows();
    void offerMenuToStatusNotifierHost();
    // F6 on the reaction panel: the open dialog, a received trivia first;
    // with none open, the counts in the result bar.
    void activateOpenDialog();
    void openTrayMenu(const QPoint& globalPos, bool onFirstItem);

    SettingsRules::HostLookupLater m_lookUp;
    std::function<bool()> m_hostFoldsDoubleClick;
    Clock& m_clock;
    TriTray m_station;
    DisplayWindows m_windows;
    std::unique_ptr<FrmProp> m_prop;
    FocusReturn m_focusReturn; // before the dialogs it follows
    QPointer<FrmNeta> m_neta;
    QPointer<FrmNewTri> m_newTri;
    QPointer<frmAbout> m_about;
    bool m_triviaToShow = false; // shown once the station has given it its text
    QPointer<QSystemTrayIcon> m_tray;
    QPointer<QMessageBox> m_sendFailureBox;
    std::optional<qint64> m_lastSendFailure; // when the last one was reported
    bool m_inBurst = false;                  // datagrams read in one go are being handled
    // When the last single click came: StatusNotifier hosts report two, never a double-click.
    std::optional<qint64> m_lastTrigger;
    QMenu m_hostMenu; // TrayMenu's items, published to a StatusNotifier host that shows menus
    HealthNotices m_healthNotices;
    std::unique_ptr<GlobalShortcut> m_panelShortcut;
    std::unique_ptr<PanelService> m_panelService;
};
