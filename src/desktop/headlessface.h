#pragma once

#include <QObject>

#include <cstdio>

class AppState;
class ConnectionController;

// The client without a window: one line on the terminal per stage change and
// per traffic update, so a tester can watch the engine work.
class HeadlessFace : public QObject
{
    Q_OBJECT
public:
    HeadlessFace(AppState *state, ConnectionController *controller, std::FILE *out = stdout, QObject *parent = nullptr);

    void print(const QString &line);

private:
    std::FILE *m_out;
};
