/*
 * Speaks a text by naming a hidden widget after it and telling the accessibility layer that the
 * widget has appeared. A factory, installed with the first notice, gives such widgets the
 * notification role.
 */
#include "SpokenNotice.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface* noticeFor(const QString& className, QObject* object)
{
    if (className == QLatin1String("SpokenNotice") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    // Null leaves every other class to the remaining factories.
    return nullptr;
}

} // namespace

SpokenNotice::SpokenNotice(QWidget* parent) : QWidget(parent)
{
    static const bool installed = (QAccessible::installFactory(noticeFor), true);
    Q_UNUSED(installed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    // Never on the screen: shown with its window, it would be announced empty.
    hide();
}

void SpokenNotice::say(const QString& text)
{
    // Set before the event, since the name is what gets spoken.
    setAccessibleName(text);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}
