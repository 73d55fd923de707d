/*
 * Prints a line with the local time for each stage change, traffic update and overriding tip, such
 * as "12:30:05 traffic ...".
 */
#include "headlessface.h"

#include "connection/connectioncontroller.h"
#include "core/appstate.h"

#include <QTime>

HeadlessFace::HeadlessFace(AppState *state, ConnectionController *controller, std::FILE *out, QObject *parent)
    : QObject(parent)
    , m_out(out)
{
    connect(state, &AppState::vpnStateChanged, this, [this](TunnelStage stage) { print(QStringLiteral("stage ") + Tunnel::stageName(stage)); });
    connect(controller, &ConnectionController::trafficTextChanged, this, [this, controller] {
        print(QStringLiteral("traffic ") + controller->trafficText());
    });
    // Each change prints the whole current list, so a tip that stays in it appears again; an empty
    // list prints nothing.
    connect(state, &AppState::tipsOverrideChanged, this, [this, state] {
        for (const Tip &tip : state->tipsOverride())
            print(QStringLiteral("notice ") + tip.join(QStringLiteral(": ")));
    });
}

void HeadlessFace::print(const QString &line)
{
    std::fprintf(m_out, "%s %s\n", qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))), qPrintable(line));
    // Output to a pipe or file is buffered in blocks, so without the flush lines would appear
    // late.
    std::fflush(m_out);
}
