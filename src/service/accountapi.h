#pragma once

#include "http.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ServiceClient;

// The account requests of the service: e-mail sign-in (send and verify a
// code), adding and joining devices, removing a device and the payment link.
// Every request goes to the client's current default host. Notices for the
// user are handed out through `notice` (and the optional handler); the UI
// shows them as its floating notice.
class AccountApi : public QObject
{
    Q_OBJECT
public:
    using NoticeHandler = std::function<void(const QString &)>;

    explicit AccountApi(ServiceClient *client, QObject *parent = nullptr);

    void setNoticeHandler(NoticeHandler handler) { m_noticeHandler = std::move(handler); }

    // Asks the service to mail a sign-in code. true: accepted; false: empty
    // address (nothing sent) or refused (a notice said why); nullopt: no
    // answer (a notice gave the failure).
    QCoro::Task<std::optional<bool>> sendCode(QString emailField);
    // Checks the mailed code. true: accepted; false: empty field or refused
    // (no notice; the caller says "Invalid code"); nullopt: no answer.
    QCoro::Task<std::optional<bool>> verifyCode(QString emailField, QString codeField);

    // The three POST requests yield the answer, whatever its status; a
    // failure without an answer throws AppError.
    QCoro::Task<HttpResponse> addDevice();
    QCoro::Task<HttpResponse> joinDevice(QString code);
    QCoro::Task<HttpResponse> removeDevice(QString deviceToRemove);

    // The readers of the answers (accountanswers.cpp). Bodies that are not
    // JSON, or nest deeper than kMaxJsonDepth, read as having no member.
    //
    // The code to show after addDevice: the answer's "code" (empty when absent
    // or null) for status 200; nullopt for any other status or a "code" that
    // is not a text.
    static std::optional<QString> addedDeviceCode(const HttpResponse &response);
    // Why send-code was refused: the answer's "detail" as text, else
    // "Invalid code".
    static QString sendCodeRefusal(const HttpResponse &response);
    // The payment page of a 200 answer: its "link" when that is a text.
    static std::optional<QString> paymentLinkOf(const HttpResponse &response);

    // Asks for a payment link. Yields the link for status 200 with a "link"
    // text; otherwise nullopt, after a notice with the answer's body (or the
    // failure's text when no answer came).
    QCoro::Task<std::optional<QString>> paymentLink(int months, QString method, int deviceLimit);

    // The URLs of the requests, for the current default host.
    QUrl sendCodeUrl(const QString &email) const;
    QUrl verifyCodeUrl(const QString &email, const QString &code) const;
    QUrl postUrl(const QString &path) const;
    QUrl paymentLinkUrl(int months, const QString &method, int deviceLimit) const;

    static QString invalidCodeText(); // "Invalid code"

Q_SIGNALS:
    void notice(const QString &text);

private:
    void showNotice(const QString &text);
    QCoro::Task<HttpResponse> get(QUrl url);
    // A GET whose transport failure is shown as a notice; nullopt then (or
    // when this object is gone).
    QCoro::Task<std::optional<HttpResponse>> getOrNotice(QUrl url);
    QCoro::Task<HttpResponse> post(QString path, Json body);

    ServiceClient *m_client;
    NoticeHandler m_noticeHandler;
};
