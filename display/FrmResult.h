#pragma once

#include "LabelRows.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

// The result bar across the top of the screen: every user heard so far with the count
// picture of the last count heard, and the total as three digit pictures at the right.
class FrmResult : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeightTwips = 1035;
    static constexpr int kFrameTotalWidth = 137; // pixels
    static constexpr int kListHeight = 65;       // pixels
    // A peer inventing ever new names must not grow the bar without end; past this many
    // entries a count for a name not yet listed is dropped, listed names keep updating.
    static constexpr int kMaxEntries = 10000;

    explicit FrmResult(int screenWidth);

    // Sets the user's entry to the count and redraws the total. A count text that does
    // not read as 0..20 changes nothing.
    void SetHeListUser(const QString& strUser, const QString& strHe);

    // While held, SetHeListUser keeps the counts and the total up to date but leaves the
    // pictures and the scrolling for releasePresentation(), which shows exactly what the
    // calls one by one would have left. For a burst of datagrams read in one go. Bursts
    // that follow each other within a frame (a flood) are shown together, a frame after
    // the last showing; every burst waits a few milliseconds for the rest of its kind.
    // A flood's frame is two of the screen's (about 30 showings a second), as terminals
    // draw a flood of output: a bar changing all over faster than anyone reads it is not
    // worth drawing at the screen's rate, the time goes to reading the flood instead. A
    // burst that comes alone (a press, a LAN's answers to a poll) still shows a few
    // milliseconds after it arrives.
    void holdPresentation() { m_held = true; }
    void releasePresentation();
    static constexpr int kFrameMs = 33;
    static constexpr int kSettleMs = 4;
    // The keyboard's way through the counts: the bar, which otherwise never takes the
    // keyboard, becomes the active window with the keyboard on its list (the arrow keys go
    // from entry to entry, Tab to the total and back). Esc or F6 gives the keyboard back,
    // and keyboardReviewEnded() asks for it to be put where it came from; the bar goes back
    // to taking no keyboard also when another window becomes the active one.
    void beginKeyboardReview();
    bool inKeyboardReview() const { return m_review; }

    // Whether a showing waits for its frame.
    bool presentationPending() const { return m_frame.isActive(); }

    QListWidget* ResultListView;
    QWidget* FrameTotal;
    std::array<QLabel*, 3> ImageTotal; // index 2 is the hundreds, leftmost

    // What the bar shows, for the tooltip and for tests.
    int shownTotal() const { return m_shownTotal; }
    // Count shown for the entry: its icon position minus 1.
    static int countOf(const QListWidgetItem* item);
    // How often the pictures, the scrolling and the total were brought up to date.
    int presentations() const { return m_presentations; }

signals:
    void keyboardReviewEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void endKeyboardReview();
    int GetHeTotal() const { return m_total; }
    void ShowHeTotal();
    void present();
    void scrollInto(const std::vector<int>& rows);

    QList<QIcon> ImageList; // count picture c at index c (position c + 1)
    LabelRows m_rows;
    std::vector<QListWidgetItem*> m_items; // by row
    std::vector<qint8> m_counts;           // by row, the last count heard
    // By row, the count its entry shows; read by the entries when they are painted.
    std::shared_ptr<std::vector<qint8>> m_shown = std::make_shared<std::vector<qint8>>();
    // The running sum of m_counts: a count changes it by its difference, so no count
    // has to add up the whole list again.
    int m_total = 0;

    // What the next presentation has to bring to the screen.
    bool m_held = false;
    bool m_pending = false;
    std::vector<int> m_changedRows; // rows whose picture may differ from their count
    std::vector<int> m_scrollRows;  // entries scrolled into view, in the order of the calls

    QPoint scrollOffset() const;
    // Where each entry stands in the whole list (at scroll position 0), as the list laid it
    // out last, kept from one burst to the next: asking the list for every entry of a burst
    // cost more than the rest of the burst together. Empty rectangles are not known yet.
    void refreshPlaces();
    QRect placeOf(int row);
    struct Places
    {
        QSize viewport;
        size_t entries = 0;
        QFont font;
        bool operator==(const Places&) const = default;
    };
    Places m_placesFor;
    std::vector<QRect> m_places;
    bool m_keepPlaces = false;

    QElapsedTimer m_sincePresented;
    QTimer m_frame; // the next showing of bursts that came within a frame of the last

    std::array<int, 3> m_shownDigits = {-1, -1, -1};
    std::array<QPixmap, 10> m_digitPictures; // by digit, as first shown
    int m_exactTotalShown = -1; // the total the digits, the tooltip and the name were made for
    int m_shownTotal = 0;
    int m_presentations = 0;
    bool m_review = false;
};
