#pragma once

#include <QObject>

#include <functional>

// The running station's reaction panel, asked for from outside: `quorvel --panel` calls it
// over the session bus, for a desktop's own shortcut settings to bind to a key. That is
// the way to the panel where the program's own key cannot be heard (a Wayland session,
// whose compositor hands keys to no program but the one in front).
class PanelService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quorvel.Quorvel")

public:
    static constexpr const char* kService = "org.quorvel.Quorvel";
    static constexpr const char* kPath = "/org/quorvel/Quorvel";

    // Offers ShowPanel on the session bus, where there is one; the first station on a bus
    // keeps the name.
    explicit PanelService(std::function<void()> showPanel, QObject* parent = nullptr);
    ~PanelService() override;

    bool offered() const { return m_offered; }

    // What `quorvel --panel` does: asks the running station. Returns the exit status, and
    // says in Japanese what to do when no station answers.
    static int ask();

public slots:
    Q_SCRIPTABLE void ShowPanel();

private:
    std::function<void()> m_showPanel;
    bool m_offered = false;
};
