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
    ListMessage->setGeometry(Twips::rect(0, 0, 6135, 3480));
    const int width = Twips::px(kWidthTwips);
    setGeometry(screenWidth - width, top, width, Twips::px(kHeightTwips));
}

void FrmMessage::insertLine(const QString& line)
{
    // A list item shows its text as it is: a line from the network is never markup.
    ListMessage->insertItem(0, line);
}
