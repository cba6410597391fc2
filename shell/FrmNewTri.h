#pragma once

#include "SmallDialog.h"

#include <QPlainTextEdit>
#include <QPushButton>

class SpokenNotice;

// The latest trivia, shown as it arrived. OK hides it; its close button destroys it.
class FrmNewTri : public SmallDialog
{
    Q_OBJECT

public:
    FrmNewTri();

    // Shows the text as plain text; the wire's CR LF pairs become line breaks.
    void setTriviaText(const QString& text);
    // A trivia that has arrived: its text, then the dialog shown (or brought up again) and
    // told to screen readers, which read the text as they hear of the dialog.
    void present(const QString& text);

    QPlainTextEdit* TextTri;
    QPushButton* OKButton;

private:
    // The dialog comes up without the keyboard, and screen readers speak an alert only as
    // its window becomes the active one: the trivia is said as a notification as well.
    SpokenNotice* m_arrivalNotice;

public slots:
    void reject() override; // Esc does nothing: there is no cancel button
};
