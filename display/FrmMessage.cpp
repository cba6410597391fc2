#include "FrmMessage.h"

#include "Twips.h"

FrmMessage::FrmMessage(int screenWidth, int top)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setWindowTitle(QStringLiteral("Form1"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    ListMessage = new QListWidget(this);
    ListMessage->setSortingEnabled(false);
    ListMessage->setSelectionMode(QAbstractItemView::SingleSelection);
    ListMessage->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line per entry: laying out thousands of long lines one by one would stall the
    // program each time the list is shown.
    ListMessage->setUniformItemSizes(true);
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
