#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTest>

// The tunnel service's protocol by hand, as the client speaks it.
class LineClient
{
public:
    explicit LineClient(const QString &path)
    {
        socket.connectToServer(path);
        socket.waitForConnected(2000);
        hello = next();
    }
    // The next message, waiting at most `limitMs`; empty when none came.
    QJsonObject next(int limitMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!socket.canReadLine() && waited.elapsed() < limitMs && socket.state() == QLocalSocket::ConnectedState) {
            // Back as soon as a line comes (the start benchmark times the
            // answers by it), with other events served in between.
            socket.waitForReadyRead(5);
            QCoreApplication::processEvents();
        }
        return socket.canReadLine() ? QJsonDocument::fromJson(socket.readLine()).object() : QJsonObject();
    }
    // Sends a request and returns its answer (events in between skipped).
    QJsonObject ask(QJsonObject request, int limitMs = 15000)
    {
        const qint64 id = ++m_id;
        request.insert(QStringLiteral("v"), 2);
        request.insert(QStringLiteral("id"), id);
        socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        socket.flush();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < limitMs) {
            const QJsonObject message = next(int(limitMs - waited.elapsed()));
            if (message.isEmpty() || message.value(QStringLiteral("id")).toInteger() == id)
                return message;
        }
        return {};
    }
    static QString code(const QJsonObject &answer) { return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(); }

    QLocalSocket socket;
    QJsonObject hello;

private:
    qint64 m_id = 0;
};
