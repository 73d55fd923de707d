/*
 * Holds the single current notice and hides it when a one-shot timer runs out; showing and hiding
 * both announce themselves through changed().
 */
#include "noticecenter.h"

#include "service/errormessage.h"
#include "singletoninstance.h"

NoticeCenter::NoticeCenter(std::chrono::milliseconds life, QObject *parent)
    : QObject(parent)
{
    m_lifeTimer.setSingleShot(true);
    m_lifeTimer.setInterval(life);
    connect(&m_lifeTimer, &QTimer::timeout, this, &NoticeCenter::hide);
}

NoticeCenter *NoticeCenter::create(QQmlEngine *, QJSEngine *jsEngine)
{
    return SingletonInstance<NoticeCenter>::forEngine(jsEngine);
}

void NoticeCenter::registerInstance(NoticeCenter *instance)
{
    SingletonInstance<NoticeCenter>::set(instance);
}

void NoticeCenter::showSnack(const QString &text)
{
    m_text = extractMessage(text, ErrorMessage::genericError());
    m_visible = true;
    ++m_serial;
    // Starting a timer that already runs begins its interval anew, so a replacing notice does not
    // inherit the rest of the old one's time.
    m_lifeTimer.start();
    Q_EMIT changed();
}

void NoticeCenter::hide()
{
    m_visible = false;
    Q_EMIT changed();
}
