/*
 * Builds the version dialog from children at fixed positions in twips and paints its separator by
 * hand. The constructor makes the children, colours the labels, places the window and fits the
 * texts last, when all children exist. OK and Esc both end in close(), which has Qt delete the
 * object, so a plain pointer to it must not be used afterwards.
 */
#include "frmAbout.h"

#include "ClientArea.h"
#include "FittedText.h"
#include "Pictures.h"
#include "PrimaryScreen.h"
#include "Twips.h"

#include <QPainter>

namespace {
const QString kAppTitle = QStringLiteral("Quorvel");
}

frmAbout::frmAbout()
{
    setWindowTitle(kAppTitle + QStringLiteral("のﾊﾞｰｼﾞｮﾝ情報"));

    picIcon = new QLabel(this);
    const QPixmap icon =
        QPixmap::fromImage(Pictures::load(Pictures::kApplicationIcon, Pictures::Kind::Icon));
    picIcon->setPixmap(icon);
    picIcon->setGeometry(QRect(QPoint(Twips::px(240), Twips::px(240)), icon.size()));

    auto label = [this](const QString& text, int left, int top, int width, int height) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->setGeometry(Twips::rect(left, top, width, height));
        return l;
    };
    lblTitle = label(kAppTitle, 1050, 240, 3885, 480);
    QFont titleFont = lblTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblVersion = label(versionLine(), 1050, 780, 3885, 225);
    label(QStringLiteral("同じネットワークの仲間とトリビアに「へぇ～」"), 1050, 1125, 3885, 330);
    label(QStringLiteral("サーバーなしで動きます。"), 1080, 1560, 3885, 330);
    // Runs after the last label is made, because it finds them by type, including the two that no
    // member points to.
    for (QLabel* black : findChildren<QLabel*>()) {
        QPalette p = black->palette();
        p.setColor(QPalette::WindowText, Qt::black);
        black->setPalette(p);
    }

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setGeometry(Twips::rect(4245, 2280, 1380, 345));
    cmdOK->setDefault(true);
    cmdOK->setFocus();

    const QPoint onScreen(Twips::px(2340), Twips::px(1935));
    ClientArea::place(this, QRect(PrimaryScreen::geometry().topLeft() + onScreen,
                                  QSize(Twips::px(5730), Twips::px(2850))));
    setFixedSize(Twips::px(5730), Twips::px(2850));
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
    // The boxes have fixed sizes; a larger desktop font must not cut their texts.
    FittedText::fitChildren(this);
}

// Static, so that --version can print it under the bare core application, where no widget can be
// made.
QString frmAbout::versionLine()
{
    return QStringLiteral("ﾊﾞｰｼﾞｮﾝ %1.%2.%3").arg(kMajor).arg(kMinor).arg(kRevision);
}

// QDialog's own reject() would only hide the dialog. SmallDialog::closeEvent accepts without
// calling reject(), so the two do not call each other in a loop.
void frmAbout::reject()
{
    close();
}

void frmAbout::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // The etched separator: a white line under a grey one.
    QPainter p(this);
    const int top = Twips::px(2040);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(Twips::px(120), top + 1, Twips::px(5669), top + 1);
    // The white pen is two pixels wide and can cover this row too, so grey is drawn last.
    p.setPen(QPen(QColor(128, 128, 128), 1));
    p.drawLine(Twips::px(120), top, Twips::px(5684), top);
}
