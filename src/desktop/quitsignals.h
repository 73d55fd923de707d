#pragma once

#include <QObject>

// Turns SIGINT and SIGTERM into a Qt signal on the event loop, so that the
// client can disconnect before it exits.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void quitRequested();
};
