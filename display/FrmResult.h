#pragma once

#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QWidget>

#include <array>

// The result bar across the top of the screen: every user heard so far with the count
// picture of the last count heard, and the total as three digit pictures at the right.
class FrmResult : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeightTwips = 1035;
    static constexpr int kFrameTotalWidth = 137; // pixels
    static constexpr int kListHeight = 65;       // pixels

    explicit FrmResult(int screenWidth);

    // Sets the user's entry to the count and redraws the total. A count text that does
    // not read as 0..20 changes nothing.
    void SetHeListUser(const QString& strUser, const QString& strHe);

    QListWidget* ResultListView;
    QWidget* FrameTotal;
    std::array<QLabel*, 3> ImageTotal; // index 2 is the hundreds, leftmost

    // What the bar shows, for the tooltip and for tests.
    int shownTotal() const { return m_shownTotal; }
    // Count shown for the entry: its icon position minus 1.
    static int countOf(const QListWidgetItem* item);

private:
    int GetHeTotal() const;
    void ShowHeTotal();

    QList<QIcon> ImageList; // count picture c at index c (position c + 1)
    // Entries by their label, so a poll answer finds its entry without walking the list.
    // The list itself stays the only record of the counts.
    QHash<QString, QListWidgetItem*> m_entryByLabel;
    std::array<int, 3> m_shownDigits = {-1, -1, -1};
    int m_shownTotal = 0;
};
