#pragma once

#include "core/timings.h"

#include <QObject>
#include <QQmlEngine>
#include <QTimer>

// The floating notice at the top of the window: one at a time, each shown
// for its full life, a new one replacing the old.
class NoticeCenter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool visible READ isVisible NOTIFY changed)
    // Counts notices, so that the view restarts its entrance for each one.
    Q_PROPERTY(int serial READ serial NOTIFY changed)

public:
    // No default constructor on purpose: the QML engine would make its own
    // instance with it instead of asking create() for the program's one.
    explicit NoticeCenter(std::chrono::milliseconds life, QObject *parent = nullptr);

    static NoticeCenter *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static void registerInstance(NoticeCenter *instance);

    QString text() const { return m_text; }
    bool isVisible() const { return m_visible; }
    int serial() const { return m_serial; }

    // Shows `text` after passing it through extractMessage with the "Error"
    // fallback, so an error's text can be passed in as it is.
    Q_INVOKABLE void showSnack(const QString &text);

Q_SIGNALS:
    void changed();

private:
    void hide();

    QTimer m_lifeTimer;
    QString m_text;
    bool m_visible = false;
    int m_serial = 0;
};
