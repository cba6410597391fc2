#include "FrmNewTri.h"

#include "ClientArea.h"
#include "PrimaryScreen.h"
#include "Twips.h"

FrmNewTri::FrmNewTri()
{
    setWindowTitle(QStringLiteral("新しいトリビアを頂戴しました。"));

    TextTri = new QPlainTextEdit(this);
    TextTri->setGeometry(Twips::rect(360, 240, 4335, 1455));
    TextTri->setReadOnly(true);
    TextTri->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TextTri->setFrameShape(QFrame::NoFrame);
    TextTri->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextTri->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextTri->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    TextTri->setTabChangesFocus(true);
    // The text box is see-through like the dialog behind it.
    TextTri->viewport()->setAutoFillBackground(false);
    TextTri->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setGeometry(Twips::rect(1920, 1800, 1215, 375));
    OKButton->setDefault(true);

    setTabOrder(OKButton, TextTri);
    const QPoint onScreen(Twips::px(2760), Twips::px(3750));
    ClientArea::place(this, QRect(PrimaryScreen::geometry().topLeft() + onScreen,
                                  QSize(Twips::px(5100), Twips::px(2325))));
    setFixedSize(Twips::px(5100), Twips::px(2325));
    OKButton->setFocus();

    connect(OKButton, &QPushButton::clicked, this, &QWidget::hide);
}

void FrmNewTri::setTriviaText(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    TextTri->setPlainText(shown);
}

void FrmNewTri::reject() {}
