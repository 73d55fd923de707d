#pragma once

#include <QObject>
#include <QQmlEngine>

class AppState;

// The consent dialog of ninja mode: shown when the connection asks for it,
// closed only by "Allow", which records the consent. "Cancel" asks the
// application to leave and leaves the dialog open.
class PromptsViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Prompts)
    QML_SINGLETON
    Q_PROPERTY(bool consentVisible READ consentVisible NOTIFY consentVisibleChanged)

public:
    explicit PromptsViewModel(AppState *state, QObject *parent = nullptr);

    static PromptsViewModel *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static void registerInstance(PromptsViewModel *instance);

    bool consentVisible() const { return m_consentVisible; }

    // Opens the consent dialog on the next turn of the event loop, after the
    // frame being built.
    void showConsentDialog();

    Q_INVOKABLE void allow();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void consentVisibleChanged();
    // The user declined: the application should close.
    void leaveRequested();

private:
    void setConsentVisible(bool visible);

    AppState *m_state;
    bool m_consentVisible = false;
};
