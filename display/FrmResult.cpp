#include "FrmResult.h"

#include "DesktopWindow.h"
#include "Pictures.h"
#include "Protocol.h"
#include "StretchedImage.h"
#include "Twips.h"

#include <QApplication>
#include <QCache>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {
// An entry's icon position, count + 1, as the list keeps it.
constexpr int kIconPositionRole = Qt::UserRole + 1;
constexpr int kMaxShownTotal = 999;

// An entry keeps its icon position beside the item data: setting it tells nobody, so a
// change of count costs the list one change of picture, not two.
class Entry final : public QListWidgetItem
{
public:
    Entry(const QString& label, QListWidget* list) : QListWidgetItem(label, list, UserType) {}

    QVariant data(int role) const override
    {
        if (role == kIconPositionRole)
            return position;
        // The count is a picture; a screen reader reads this with the name.
        if (role == Qt::AccessibleDescriptionRole)
            return position > 0 ? QVariant(QStringLiteral("へぇ %1回").arg(position - 1))
                                : QVariant();
        return QListWidgetItem::data(role);
    }
    void setData(int role, const QVariant& value) override
    {
        if (role == kIconPositionRole)
            position = value.toInt();
        else
            QListWidgetItem::setData(role, value);
    }

    int position = 0; // no picture yet
};

// Draws an entry as the style does, from a picture of its label drawn once by the style:
// labels never change, every entry has the grid's size, and laying out the text again on
// every repaint was most of what a burst of counts cost on screen. Only the count picture
// is drawn each time. Kept are the strips under the count pictures of the entries seen
// last (about 7 KB each), not all of them.
class EntryDelegate final : public QStyledItemDelegate
{
public:
    static constexpr int kKeptLabels = 1024; // a screenful many times over

    // The count pictures by count, drawn as they are: the style would look each one up in
    // the icon's cache of sizes first.
    EntryDelegate(QList<QPixmap> counts, QObject* parent)
        : QStyledItemDelegate(parent), m_counts(std::move(counts))
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        Label* label = m_labels.object(index.row());
        const QStyle::State state = option.state & (QStyle::State_Enabled | QStyle::State_Active);
        if (!label || label->size != option.rect.size() || label->state != state) {
            label = new Label(drawn(option, index, state));
            m_labels.insert(index.row(), label);
        }
        const QPoint origin = option.rect.topLeft();
        painter->drawPixmap(origin + label->strip.topLeft(), label->picture);
        const int count = index.data(kIconPositionRole).toInt() - 1;
        if (count >= 0 && count < m_counts.size()) {
            const QPixmap& picture = m_counts[count];
            const QRect at = QStyle::alignedRect(option.direction, Qt::AlignCenter,
                                                 picture.deviceIndependentSize().toSize(),
                                                 label->icon.translated(origin));
            painter->drawPixmap(at.topLeft(), picture);
        }
    }

private:
    struct Label
    {
        QSize size;
        QStyle::State state;
        QRect icon;      // where the style puts the count picture
        QRect strip;     // under it, where the label goes
        QPixmap picture; // of the strip
    };

    Label drawn(const QStyleOptionViewItem& option, const QModelIndex& index,
                QStyle::State state) const
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.rect = QRect(QPoint(0, 0), option.rect.size());
        // A clear picture of the count picture's size: the style lays the label out around
        // it as around the real one.
        QPixmap clear(opt.decorationSize);
        clear.fill(Qt::transparent);
        opt.icon = QIcon(clear);
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
        Label label{option.rect.size(), state, {}, {}, {}};
        label.icon = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, widget);
        const int top = std::max(0, label.icon.bottom() + 1);
        label.strip = QRect(0, top, opt.rect.width(), opt.rect.height() - top);
        label.picture = QPixmap(label.strip.size() * ratio);
        label.picture.setDevicePixelRatio(ratio);
        label.picture.fill(option.palette.color(QPalette::Base));
        QPainter painter(&label.picture);
        painter.translate(0, -top);
        style->drawControl(QStyle::CE_ItemViewItem, &opt, &painter, widget);
        return label;
    }

    QList<QPixmap> m_counts;
    mutable QCache<int, Label> m_labels{kKeptLabels}; // by row; entries are never removed
};

// Names are peer text: a tooltip that looks like markup would be drawn as rich text.
QString plainToolTip(const QString& text)
{
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}
} // namespace

FrmResult::FrmResult(int screenWidth)
    : QWidget(nullptr, DesktopWindow::borderless() | Qt::WindowDoesNotAcceptFocus)
{
    DesktopWindow::keepOnDesktop(this);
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
    QList<QPixmap> counts;
    for (const QIcon& icon : std::as_const(ImageList))
        counts.append(icon.pixmap(ResultListView->iconSize()));
    ResultListView->setItemDelegate(new EntryDelegate(counts, ResultListView));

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
        auto* entry = new Entry(strUser, ResultListView);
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
        auto* entry = static_cast<Entry*>(m_items[size_t(row)]);
        const int count = m_counts[size_t(row)];
        if (entry->position != count + 1) {
            entry->position = count + 1;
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
    const QString exact = QStringLiteral("合計 %1").arg(total);
    FrameTotal->setToolTip(total > kMaxShownTotal ? exact : QString());
    // The digits are pictures; a screen reader reads the exact total instead.
    if (FrameTotal->accessibleName() != exact)
        FrameTotal->setAccessibleName(exact);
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
