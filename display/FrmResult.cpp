#include "FrmResult.h"

#include "Pictures.h"
#include "Protocol.h"
#include "StretchedImage.h"
#include "Twips.h"

namespace {
// An entry's icon position, count + 1, as the list keeps it.
constexpr int kIconPositionRole = Qt::UserRole + 1;
constexpr int kMaxShownTotal = 999;
} // namespace

FrmResult::FrmResult(int screenWidth)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setWindowTitle(QStringLiteral("結果"));
    setAttribute(Qt::WA_ShowWithoutActivating);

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
    QListWidgetItem* entry = m_entryByLabel.value(strUser);
    if (!entry) {
        entry = new QListWidgetItem(strUser, ResultListView);
        entry->setToolTip(strUser);
        m_entryByLabel.insert(strUser, entry);
    } else {
        ResultListView->scrollToItem(entry);
    }
    // Most counts repeat the last one (every poll is answered); the picture stays then.
    if (countOf(entry) != *count) {
        entry->setData(kIconPositionRole, *count + 1);
        entry->setIcon(ImageList[*count]);
    }
    ShowHeTotal();
}

int FrmResult::GetHeTotal() const
{
    const int entries = ResultListView->count();
    int total = 0;
    for (int row = 0; row < entries; ++row)
        total += countOf(ResultListView->item(row));
    return total;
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
