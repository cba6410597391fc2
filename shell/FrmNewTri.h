#pragma once

#include "SmallDialog.h"

#include <QPlainTextEdit>
#include <QPushButton>

// The latest trivia, shown as it arrived. OK hides it; its close button destroys it.
class FrmNewTri : public SmallDialog
{
    Q_OBJECT

public:
    FrmNewTri();

    // Shows the text as plain text; the wire's CR LF pairs become line breaks.
    void setTriviaText(const QString& text);

    QPlainTextEdit* TextTri;
    QPushButton* OKButton;

public slots:
    void reject() override; // Esc does nothing: there is no cancel button

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_announcedByShow = false; // the show has told screen readers already
};
