/*
 * Drives the consent dialog through one flag the view binds to: showConsentDialog() raises it,
 * allow() records the consent and lowers it, and cancel() only emits a request to leave.
 */
#include "promptsviewmodel.h"

#include "core/appstate.h"
#include "core/logging.h"
#include "core/preferences.h"
#include "singletoninstance.h"

#include <QPointer>
#include <QTimer>

PromptsViewModel::PromptsViewModel(AppState *state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
}

PromptsViewModel *PromptsViewModel::create(QQmlEngine *, QJSEngine *jsEngine)
{
    return SingletonInstance<PromptsViewModel>::forEngine(jsEngine);
}

void PromptsViewModel::registerInstance(PromptsViewModel *instance)
{
    SingletonInstance<PromptsViewModel>::set(instance);
}

void PromptsViewModel::showConsentDialog()
{
    // With `this` as the context object, the queued call is dropped if the model is destroyed
    // before the event loop reaches it.
    QTimer::singleShot(0, this, [this] { setConsentVisible(true); });
}

void PromptsViewModel::allow()
{
    // Not waited for: the store keeps the value in memory at once.
    auto write = m_state->prefs().setConsentGiven(true);
    Q_UNUSED(write);
    setConsentVisible(false);
}

void PromptsViewModel::cancel()
{
    qCInfo(lcUi) << "Consent declined; asking the application to close";
    Q_EMIT leaveRequested();
}

void PromptsViewModel::setConsentVisible(bool visible)
{
    // Repeated requests while the dialog is already open emit no second signal.
    if (m_consentVisible == visible)
        return;
    m_consentVisible = visible;
    Q_EMIT consentVisibleChanged();
}
