#include "FrmMessage.h"

#include "DesktopWindow.h"
#include "Twips.h"

#include <QStyledItemDelegate>

namespace {

// Draws only the start of a line: the log is a few hundred pixels wide, and laying out a
// whole datagram-long line at every layout and repaint would stall the program under a
// stream of them. The entry itself keeps the whole line.
class LineDelegate : public QStyledItemDelegate
{
public:
    static constexpr qsizetype kShownCharacters = 256;

    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->text.size() > kShownCharacters)
            option->text.truncate(kShownCharacters);
    }
};

} // namespace

FrmMessage::FrmMessage(int screenWidth, int top)
    : QWidget(nullptr, DesktopWindow::borderless() | Qt::WindowDoesNotAcceptFocus)
{
    DesktopWindow::keepOnDesktop(this);
    setWindowTitle(QStringLiteral("Form1"));
    // The title is never shown (the log has no frame); a screen reader names it by this.
    setAccessibleName(QStringLiteral("メッセージ"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    ListMessage = new QListWidget(this);
    ListMessage->setSortingEnabled(false);
    ListMessage->setSelectionMode(QAbstractItemView::SingleSelection);
    ListMessage->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line per entry, each as high as the first: thousands of lines are never measured
    // one by one.
    ListMessage->setUniformItemSizes(true);
    ListMessage->setItemDelegate(new LineDelegate(ListMessage));
    ListMessage->setGeometry(Twips::rect(0, 0, 6135, 3480));
    const int width = Twips::px(kWidthTwips);
    setGeometry(screenWidth - width, top, width, Twips::px(kHeightTwips));
}

void FrmMessage::insertLine(const QString& line)
{
    // A list item shows its text as it is: a line from the network is never markup.
    ListMessage->insertItem(0, line);
    m_characters += line.size();
    while (ListMessage->count() > kMaxLines || m_characters > kMaxCharacters) {
        QListWidgetItem* oldest = ListMessage->takeItem(ListMessage->count() - 1);
        m_characters -= oldest->text().size();
        delete oldest;
    }
}
