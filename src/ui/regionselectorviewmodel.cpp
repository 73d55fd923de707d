/*
 * Derives everything the region pill and menu show from the configuration, the region preference
 * and the flag palette. Changes in either source, and a finished flag load, request a rebuild that
 * runs on the next event-loop turn; it recomputes all fields together and ends with one signal.
 * Choosing a region changes nothing here: the choice goes to the connection object, and the
 * display follows once the preference reports a change.
 */
#include "regionselectorviewmodel.h"

#include "connectioncontrols.h"
#include "core/appstate.h"
#include "core/preferences.h"
#include "countrycatalogue.h"
#include "regionpalette.h"
#include "service/serviceclient.h"
#include "singletoninstance.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

const QString autoKey = QStringLiteral("auto");

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QString autoLabel()
{
    return QCoreApplication::translate("RegionSelector", "Auto");
}

} // namespace

RegionSelectorViewModel::RegionSelectorViewModel(AppState *state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
    connect(state, &AppState::configChanged, this, &RegionSelectorViewModel::scheduleRebuild);
    connect(&state->prefs(), &Preferences::changed, this, [this](const QString &key) {
        if (key == QLatin1String("region"))
            scheduleRebuild();
    });
    // Fills the fields at once, so that the getters hold real values before the first change
    // arrives.
    rebuild();
}

RegionSelectorViewModel *RegionSelectorViewModel::create(QQmlEngine *, QJSEngine *jsEngine)
{
    return SingletonInstance<RegionSelectorViewModel>::forEngine(jsEngine);
}

void RegionSelectorViewModel::registerInstance(RegionSelectorViewModel *instance)
{
    SingletonInstance<RegionSelectorViewModel>::set(instance);
}

void RegionSelectorViewModel::setConnection(ConnectionControls *connection)
{
    m_connection = connection;
}

void RegionSelectorViewModel::select(const QString &regionKey)
{
    // Without a connection, either not yet set or already destroyed, the choice is ignored.
    if (m_connection)
        m_connection->selectRegion(regionKey);
}

// The result is empty both for a key that gives no ISO code and for a code the catalogue does not
// know.
QUrl RegionSelectorViewModel::regionFlag(const QString &regionKey)
{
    const auto iso = resolveRegionIsoCode(regionKey, [this] { return ServiceClient::getRegion(*m_state); });
    if (!iso)
        return {};
    const std::optional<Country> country = CountryCatalogue::find(*iso);
    return country ? country->flagUrl() : QUrl();
}

void RegionSelectorViewModel::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // With this as context, the timer is dropped if the object dies first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change reported while it runs queues another one.
        m_rebuildPending = false;
        rebuild();
    });
}

void RegionSelectorViewModel::rebuild()
{
    const auto regions = m_state->config().regions();
    m_shown = regions.has_value();
    m_currentKey = m_state->prefs().region();
    m_isAuto = m_currentKey == autoKey;

    if (m_isAuto) {
        m_gradient[0] = withAlpha(Qt::white, 0.14);
        m_gradient[1] = withAlpha(Qt::white, 0.10);
        m_gradient[2] = withAlpha(Qt::white, 0.07);
    } else {
        // The flag load can outlive this object, so the callback holds a guarded pointer. The
        // region getter may capture this directly, because resolve uses it only before returning.
        QPointer<RegionSelectorViewModel> self(this);
        const RegionPalette::Pair colours = RegionPalette::resolve(
            m_currentKey, [this] { return ServiceClient::getRegion(*m_state); },
            [self] {
                if (self)
                    self->scheduleRebuild();
            });
        const QColor &a = colours.primary;
        const QColor &b = colours.secondary;
        // The middle stop is the mean of each channel, rounded: 70 and 163 give 117.
        const QColor blend(qRound((a.red() + b.red()) / 2.0), qRound((a.green() + b.green()) / 2.0),
                           qRound((a.blue() + b.blue()) / 2.0));
        m_gradient[0] = withAlpha(a, 0.24);
        m_gradient[1] = withAlpha(blend, 0.20);
        m_gradient[2] = withAlpha(b, 0.20);
    }

    if (m_isAuto) {
        m_label = autoLabel();
        m_flagUrl = QUrl();
    } else {
        // The display name of the effective region; the stored key when the
        // service names no such region.
        const QString effective = ServiceClient::getRegion(*m_state);
        m_label = m_currentKey;
        for (const auto &[key, name] : regions.value_or(QList<std::pair<QString, QString>>())) {
            if (key == effective) {
                m_label = name;
                break;
            }
        }
        m_flagUrl = regionFlag(m_currentKey);
    }

    m_menuItems.clear();
    m_currentIndex = -1;
    for (const auto &[key, name] : regions.value_or(QList<std::pair<QString, QString>>())) {
        const bool isAutoItem = key == autoKey;
        const bool isCurrent = key == m_currentKey;
        // Read before the append, so the size is this entry's own index. It stays -1 when no key
        // matches.
        if (isCurrent)
            m_currentIndex = int(m_menuItems.size());
        m_menuItems.append(QVariantMap{
            {QStringLiteral("key"), key},
            {QStringLiteral("label"), isAutoItem ? autoLabel() : name},
            {QStringLiteral("isAuto"), isAutoItem},
            {QStringLiteral("flagUrl"), isAutoItem ? QUrl() : regionFlag(key)},
            {QStringLiteral("isCurrent"), isCurrent},
        });
    }
    // All properties share this signal, so it must come after the last field is set; otherwise QML
    // would read a mix of old and new values.
    Q_EMIT changed();
}
