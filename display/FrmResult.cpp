#include "FrmResult.h"

#include "Pictures.h"
#include "Protocol.h"
#include "StretchedImage.h"
#include "Twips.h"

namespace {
// An entry's icon position, count + 1, as the list keeps it.
constexpr int kIconPositionRole = Qt::UserRole + 1;
constexpr int kMaxShownTotal = 999;

// Names are peer text: a tooltip that looks like markup would be drawn as rich text.
QString plainToolTip(const QString& text)
{
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}
} // namespace

FrmResult::FrmResult(int screenWidth)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setWindowTitle(QStringLiteral("結果"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The bar never becomes the active window, and Qt shows tooltips only over the active
    // one unless told otherwise; cut-off names and totals past 999 rely on them.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    for (int number = Pictures::kFirstCount; number <= Pictures::kFirstCount + 20; ++number)
        ImageList.append(QIcon(QPixmap::fromImage(Pictures::load(number, Pictures::Kind::Icon))));

    ResultListView = new QListWidget(this);
    ResultListView->setViewMode(QListView::IconMode);
    ResultListView->setIconSize(QSize(32, 32));
    ResultListView->setMovement(QListView::Static);
    ResultListView->setResizeMode(QListView::Adjust);
    ResultListView->setWrapping(true);
    ResultListView->setUniformItemSizes(true);
    ResultListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ResultListView->setSelectionMode(QAbstractItemView::NoSelection);
    ResultListView->setFocusPolicy(Qt::NoFocus);
    ResultListView->setTextElideMode(Qt::ElideRight);
    ResultListView->setGridSize(QSize(96, 58));

    FrameTotal = new QWidget(this);
    const std::array<int, 3> lefts = {88, 48, 8};
    for (size_t i = 0; i < ImageTotal.size(); ++i) {
        ImageTotal[i] = new StretchedImage(FrameTotal);
        ImageTotal[i]->setScaledContents(true);
        ImageTotal[i]->setGeometry(lefts[i], 0, 41, kListHeight);
    }

    setGeometry(0, 0, screenWidth, Twips::px(kHeightTwips));
    const int listWidth = screenWidth - kFrameTotalWidth;
    ResultListView->setGeometry(0, 0, listWidth, kListHeight);
    FrameTotal->setGeometry(listWidth, 0, kFrameTotalWidth, kListHeight);
    ShowHeTotal();
}

int FrmResult::countOf(const QListWidgetItem* item)
{
    return item->data(kIconPositionRole).toInt() - 1;
}

void FrmResult::SetHeListUser(const QString& strUser, const QString& strHe)
{
    const auto count = Protocol::readCount(strHe);
    if (!count)
        return; // no count picture exists for it
    const auto found = m_rowByLabel.constFind(strUser);
    int row;
    if (found == m_rowByLabel.cend()) {
        if (int(m_items.size()) >= kMaxEntries)
            return;
        row = int(m_items.size());
        auto* entry = new QListWidgetItem(strUser, ResultListView);
        entry->setToolTip(plainToolTip(strUser));
        m_items.push_back(entry);
        m_counts.push_back(-1); // no picture yet
        m_rowByLabel.insert(strUser, row);
        m_changedRows.push_back(row);
    } else {
        row = *found;
        // Scrolling depends on where the view stands, so every one is replayed in order;
        // a repeat of the one before changes nothing.
        if (m_scrollRows.empty() || m_scrollRows.back() != row)
            m_scrollRows.push_back(row);
        if (m_counts[size_t(row)] != *count)
            m_changedRows.push_back(row);
    }
    const int old = std::max<int>(m_counts[size_t(row)], 0);
    m_counts[size_t(row)] = qint8(*count);
    m_total += *count - old;
    m_pending = true;
    if (!m_held)
        present();
}

void FrmResult::releasePresentation()
{
    m_held = false;
    present();
}

void FrmResult::present()
{
    if (!m_pending)
        return;
    m_pending = false;
    ++m_presentations;
    // Most counts repeat the last one (every poll is answered); the picture stays then.
    for (int row : m_changedRows) {
        QListWidgetItem* entry = m_items[size_t(row)];
        const int count = m_counts[size_t(row)];
        if (countOf(entry) != count) {
            entry->setData(kIconPositionRole, count + 1);
            entry->setIcon(ImageList[count]);
        }
    }
    m_changedRows.clear();
    if (!m_scrollRows.empty()) {
        for (int row : m_scrollRows)
            scrollInto(row);
        m_scrollRows.clear();
    }
    ShowHeTotal();
}

void FrmResult::scrollInto(int row)
{
    // An entry in full view stays where it is; asking the list anyway would only make it
    // paint that entry again, unchanged.
    QListWidgetItem* entry = m_items[size_t(row)];
    if (!ResultListView->viewport()->rect().contains(ResultListView->visualItemRect(entry)))
        ResultListView->scrollToItem(entry);
}

void FrmResult::ShowHeTotal()
{
    const int total = GetHeTotal();
    // Three digit pictures reach 999; past that the bar shows 999 and tells the exact
    // total when the pointer rests on it.
    m_shownTotal = std::min(total, kMaxShownTotal);
    FrameTotal->setToolTip(total > kMaxShownTotal ? QStringLiteral("合計 %1").arg(total)
                                                  : QString());
    const QString digits = QStringLiteral("%1").arg(m_shownTotal, 3, 10, QLatin1Char('0'));
    for (int i = 0; i < 3; ++i) {
        const int digit = digits[i].digitValue();
        const size_t index = size_t(2 - i);
        // A digit picture is loaded again only when the digit it shows changes.
        if (m_shownDigits[index] == digit)
            continue;
        m_shownDigits[index] = digit;
        ImageTotal[index]->setPixmap(QPixmap::fromImage(
            Pictures::load(Pictures::kFirstDigit + digit, Pictures::Kind::Bitmap)));
    }
}
