#include "FrmResult.h"

#include "DesktopWindow.h"
#include "Pictures.h"
#include "Protocol.h"
#include "StretchedImage.h"
#include "Twips.h"

#include <QAccessible>
#include <QApplication>
#include <QCache>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWindow>

#include <algorithm>

namespace {
// An entry's icon position, count + 1, as the list keeps it.
constexpr int kIconPositionRole = Qt::UserRole + 1;
constexpr int kMaxShownTotal = 999;

// An entry reads the count it shows from the bar's list of shown counts, and gives its
// count picture from it when asked: setting either through the item would tell the model,
// and the model every view, which then works out where the entry stands and repaints it,
// for each count of a burst, in view or not. The bar repaints the entries in view itself,
// and brings a flood's counts up to date in one small array instead of in an item each,
// every one a cache miss of its own.
class Entry final : public QListWidgetItem
{
public:
    Entry(const QString& label, const QList<QIcon>& pictures,
          std::shared_ptr<const std::vector<qint8>> shown, int row)
        : QListWidgetItem(label, nullptr, UserType), m_pictures(pictures),
          m_shown(std::move(shown)), m_row(size_t(row))
    {
    }

    QVariant data(int role) const override
    {
        const int position = (*m_shown)[m_row] + 1; // no picture: 0
        if (role == kIconPositionRole)
            return QVariant(position);
        // The count is a picture; a screen reader reads this with the name.
        if (role == Qt::AccessibleDescriptionRole)
            return position > 0 ? QVariant(QStringLiteral("へぇ %1回").arg(position - 1))
                                : QVariant();
        if (role == Qt::DecorationRole)
            return position >= 1 && position <= m_pictures.size()
                       ? QVariant(m_pictures[position - 1])
                       : QVariant();
        return QListWidgetItem::data(role);
    }

private:
    // The bar's ImageList and shown counts, shared: the entries go with the list after the
    // bar's own members.
    const QList<QIcon> m_pictures;
    const std::shared_ptr<const std::vector<qint8>> m_shown;
    const size_t m_row;
};

// Draws an entry as the style does, from a picture of its label drawn once by the style:
// labels never change, every entry has the grid's size, and laying out the text again on
// every repaint was most of what a burst of counts cost on screen. Only the count picture
// is drawn each time. Kept are the strips under the count pictures of the entries seen
// last (about 9 KB each), not all of them.
class EntryDelegate final : public QStyledItemDelegate
{
public:
    static constexpr int kKeptLabels = 1024; // a screenful many times over

    // The count pictures by count, drawn as they are: the style would look each one up in
    // the icon's cache of sizes first. Every entry is given the whole of its cell in the
    // grid.
    EntryDelegate(QList<QPixmap> counts, QSize cell, QObject* parent)
        : QStyledItemDelegate(parent), m_counts(std::move(counts)), m_cell(cell)
    {
    }

    // A list whose entries all have one size (the bar's has, for speed) asks one entry for
    // its size, the last one when it lays itself out, and gives every entry that size. The
    // style's size for that one entry's label would cut every longer label to the width of
    // whichever name is last, a short one cutting all the others. The cell's size belongs
    // to no label: each is drawn whole as far as its cell allows, with an ellipsis only
    // past it, whatever order the names came in.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return m_cell;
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
    QSize m_cell;
    mutable QCache<int, Label> m_labels{kKeptLabels}; // by row; entries are never removed
};

// The list of entries. Whenever a list view scrolls, it asks the window system where the
// pointer is, to move its hover highlight to the entry now under it: on X a round trip to
// the server for every burst of counts that scrolls the bar, a third of the requests the
// bar sends under a flood and half of the replies it waits for. The bar draws no hover
// highlight and loads no entries lazily (the other thing done there), so it does neither;
// the entry under the pointer is found when the pointer moves, and a tooltip is looked up
// where the pointer rests, as before.
class EntryList final : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    void verticalScrollbarValueChanged(int) override {}
    void horizontalScrollbarValueChanged(int) override {}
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

    ResultListView = new EntryList(this);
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
    ResultListView->setItemDelegate(
        new EntryDelegate(counts, ResultListView->gridSize(), ResultListView));
    ResultListView->installEventFilter(this);

    FrameTotal = new QWidget(this);
    const std::array<int, 3> lefts = {88, 48, 8};
    for (size_t i = 0; i < ImageTotal.size(); ++i) {
        ImageTotal[i] = new StretchedImage(FrameTotal);
        ImageTotal[i]->setScaledContents(true);
        ImageTotal[i]->setGeometry(lefts[i], 0, 41, kListHeight);
    }

    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, [this] {
        if (!m_held)
            present();
    });

    setGeometry(0, 0, screenWidth, Twips::px(kHeightTwips));
    const int listWidth = screenWidth - kFrameTotalWidth;
    ResultListView->setGeometry(0, 0, listWidth, kListHeight);
    FrameTotal->setGeometry(listWidth, 0, kFrameTotalWidth, kListHeight);
    ShowHeTotal();
}

void FrmResult::beginKeyboardReview()
{
    m_review = true;
    // The window's own flag, not the widget's: changing the widget's flags makes a new
    // window, hidden.
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    ResultListView->setFocusPolicy(Qt::StrongFocus);
    FrameTotal->setFocusPolicy(Qt::StrongFocus);
    show();
    raise();
    activateWindow();
    ResultListView->setFocus(Qt::OtherFocusReason);
}

void FrmResult::endKeyboardReview()
{
    m_review = false;
    ResultListView->setFocusPolicy(Qt::NoFocus);
    FrameTotal->setFocusPolicy(Qt::NoFocus);
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
}

void FrmResult::keyPressEvent(QKeyEvent* event)
{
    const bool back = event->key() == Qt::Key_Escape ||
                      (event->key() == Qt::Key_F6 && !(event->modifiers() & ~Qt::ShiftModifier));
    if (m_review && back) {
        endKeyboardReview();
        emit keyboardReviewEnded();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool FrmResult::eventFilter(QObject* watched, QEvent* event)
{
    // The list tells a screen reader of its current entry only when the entry changes
    // while the list has the keyboard; the keyboard comes a moment after the window is
    // asked to take it. So the entry is made current again each time the keyboard comes
    // to the list, and is read out.
    if (watched == ResultListView && event->type() == QEvent::FocusIn && m_review) {
        // After the list itself is told to have the keyboard, or it would be read last.
        QTimer::singleShot(0, this, [this] {
            if (!m_review || !ResultListView->hasFocus() || ResultListView->count() == 0)
                return;
            const int row = std::max(0, ResultListView->currentRow());
            ResultListView->setCurrentIndex(QModelIndex());
            ResultListView->setCurrentRow(row);
        });
    }
    return QWidget::eventFilter(watched, event);
}

void FrmResult::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && m_review && !isActiveWindow())
        endKeyboardReview();
    QWidget::changeEvent(event);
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
    int row = m_rows.find(strUser);
    if (row < 0) {
        if (int(m_items.size()) >= kMaxEntries)
            return;
        row = m_rows.add(strUser);
        // It comes with its picture, so the list lays it out at the size it keeps: every
        // count picture has the same size, and no later count changes its place.
        // A later count of the same burst marks it changed as any entry's does.
        m_shown->push_back(qint8(*count));
        auto* entry = new Entry(strUser, ImageList, m_shown, row);
        entry->setToolTip(plainToolTip(strUser));
        ResultListView->addItem(entry);
        m_items.push_back(entry);
        m_counts.push_back(0); // adds nothing to the total before its first count
    } else {
        // Scrolling depends on where the view stands, so every one is replayed in order;
        // a repeat of the one before changes nothing.
        if (m_scrollRows.empty() || m_scrollRows.back() != row)
            m_scrollRows.push_back(row);
        if (m_counts[size_t(row)] != *count)
            m_changedRows.push_back(row);
    }
    const int old = m_counts[size_t(row)];
    m_counts[size_t(row)] = qint8(*count);
    m_total += *count - old;
    m_pending = true;
    if (!m_held)
        present();
}

void FrmResult::releasePresentation()
{
    m_held = false;
    if (!m_pending || m_frame.isActive())
        return;
    // A flood reads a burst every few hundred microseconds: drawing each one would spend
    // the time on pictures nobody sees, and on the X server's time as well. A LAN's answers
    // to a poll come as a burst read in several turns, the first of them often only a few
    // datagrams: the first part waits a moment for the rest, or the list would scroll to
    // where the first part leaves it and back, and the bar be drawn twice. A moment no one
    // sees for a single count.
    const qint64 since = m_sincePresented.isValid() ? m_sincePresented.elapsed() : kFrameMs;
    m_frame.start(int(std::max<qint64>(kSettleMs, kFrameMs - since)));
}

void FrmResult::present()
{
    if (!m_pending)
        return;
    m_pending = false;
    m_frame.stop();
    m_sincePresented.start();
    ++m_presentations;
    // Most counts repeat the last one (every poll is answered); the picture stays then. Of
    // the others only those in view are painted again (a new entry is, once laid out).
    QWidget* viewport = ResultListView->viewport();
    const QRect inView = viewport->rect();
    const bool painted = viewport->isVisible() && !QAccessible::isActive();
    if (painted && !m_changedRows.empty())
        refreshPlaces();
    const QPoint offset = scrollOffset();
    std::vector<qint8>& shown = *m_shown;
    for (int row : m_changedRows) {
        const qint8 count = m_counts[size_t(row)];
        if (shown[size_t(row)] != count) {
            shown[size_t(row)] = count;
            if (QAccessible::isActive()) {
                // A screen reader hears of the new count (the entry's description) through
                // the model, which also repaints the entry.
                m_items[size_t(row)]->setData(Qt::DecorationRole, ImageList[count]);
            } else if (painted) {
                const QRect at = placeOf(row).translated(-offset);
                if (at.intersects(inView))
                    viewport->update(at);
            }
        }
    }
    m_changedRows.clear();
    if (!m_scrollRows.empty()) {
        scrollInto(m_scrollRows);
        m_scrollRows.clear();
    }
    ShowHeTotal();
}

void FrmResult::scrollInto(const std::vector<int>& rows)
{
    // Each entry in turn is scrolled into view as the list's own scrollTo (EnsureVisible)
    // would: not at all when it is in full view, else by the least that shows it, the
    // vertical and the horizontal step both taken from where the entry stood. The steps are
    // worked out here and the scroll bars set once, to where the last step leaves them: a
    // burst of poll answers scrolls entry after entry into view, often to end where it
    // began, and every step the list takes itself moves the whole viewport, repaints it and
    // asks the X server where the pointer is (a round trip), only for the next step to
    // move it again.
    QListWidget* list = ResultListView;
    refreshPlaces();
    QScrollBar* vertical = list->verticalScrollBar();
    QScrollBar* horizontal = list->horizontalScrollBar();
    const QPoint start = scrollOffset();
    const QRect area = list->viewport()->rect();
    const int spacing = list->spacing();
    QPoint at = start;
    for (int row : rows) {
        const QRect rect = placeOf(row).translated(-at);
        if (!rect.isValid() || area.contains(rect))
            continue;
        int y = at.y();
        const QRect spaced = rect.adjusted(-spacing, -spacing, spacing, spacing);
        if (rect.top() < area.top())
            y += spaced.top();
        else if (rect.bottom() > area.bottom())
            y += std::min(spaced.top(), spaced.bottom() - area.height() + 1);
        int x = at.x();
        if (rect.left() < area.left())
            x -= area.left() - rect.left();
        else if (rect.right() > area.right() && rect.left() > area.left())
            x += std::min(rect.left() - area.left(), rect.right() - area.right());
        at = QPoint(std::clamp(x, horizontal->minimum(), horizontal->maximum()),
                    std::clamp(y, vertical->minimum(), vertical->maximum()));
    }
    if (at.y() != start.y())
        vertical->setValue(at.y());
    if (at.x() != start.x())
        horizontal->setValue(at.x());
}

QPoint FrmResult::scrollOffset() const
{
    return {ResultListView->horizontalScrollBar()->value(),
            ResultListView->verticalScrollBar()->value()};
}

void FrmResult::refreshPlaces()
{
    QListWidget* list = ResultListView;
    // Asking for an entry's place lays the list out first, so what is read below holds.
    if (!m_items.empty())
        list->visualItemRect(m_items.front());
    // The places stay until the list lays itself out anew, which only a new entry, another
    // size of the viewport or another font makes it do. Left to right only: that is where
    // the scroll bars' values are the offsets of the view.
    m_keepPlaces = list->layoutDirection() == Qt::LeftToRight;
    const Places key{list->viewport()->size(), m_items.size(), list->font()};
    if (!m_keepPlaces || !(key == m_placesFor)) {
        m_placesFor = key;
        m_places.assign(m_items.size(), QRect());
    }
}

QRect FrmResult::placeOf(int row)
{
    QRect& place = m_places[size_t(row)];
    if (!m_keepPlaces || place.isNull())
        place = ResultListView->visualItemRect(m_items[size_t(row)]).translated(scrollOffset());
    return place;
}

void FrmResult::ShowHeTotal()
{
    const int total = GetHeTotal();
    if (total == m_exactTotalShown)
        return; // a burst that leaves the total as it was changes nothing here
    m_exactTotalShown = total;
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
        QPixmap& picture = m_digitPictures[size_t(digit)];
        if (picture.isNull()) // loaded once: a total that moves changes digits every burst
            picture = QPixmap::fromImage(
                Pictures::load(Pictures::kFirstDigit + digit, Pictures::Kind::Bitmap));
        ImageTotal[index]->setPixmap(picture);
    }
}
