/*
 * Builds the objects behind the QML singletons, hands each one to its class's registerInstance(),
 * and joins them to parts that arrive later. The constructor takes the shared AppState and reads
 * the timings from it. The connection and the service come through setters, so the views can load
 * before either exists. The objects belong to this class, while the connection is only watched.
 */
#include "uisingletons.h"

#include "accessiblestate.h"
#include "connectioncontrols.h"
#include "core/appstate.h"
#include "durations.h"
#include "homeviewmodel.h"
#include "noticecenter.h"
#include "promptsviewmodel.h"
#include "regionselectorviewmodel.h"
#include "settingsviewmodel.h"
#include "profileviewmodel.h"
#include "shell.h"
#include "tipsmodel.h"

#include <type_traits>

// The QML engine builds a default-constructible singleton itself and never
// asks create() for the program's instance.
static_assert(!std::is_default_constructible_v<Shell>);
static_assert(!std::is_default_constructible_v<NoticeCenter>);
static_assert(!std::is_default_constructible_v<Durations>);
static_assert(!std::is_default_constructible_v<HomeViewModel>);
static_assert(!std::is_default_constructible_v<TipsModel>);
static_assert(!std::is_default_constructible_v<SettingsViewModel>);
static_assert(!std::is_default_constructible_v<RegionSelectorViewModel>);
static_assert(!std::is_default_constructible_v<PromptsViewModel>);
static_assert(!std::is_default_constructible_v<ProfileViewModel>);

// Members are built in the order the header declares them, whatever the order here. m_notices must
// stay declared ahead of m_settings and m_profile, which take its pointer.
UiSingletons::UiSingletons(AppState *state)
    : m_shell(std::make_unique<Shell>(state))
    , m_notices(std::make_unique<NoticeCenter>(state->timings().notice))
    , m_durations(std::make_unique<Durations>(state->timings()))
    , m_home(std::make_unique<HomeViewModel>(state))
    , m_tips(std::make_unique<TipsModel>(state, state->timings().tipsAdvance))
    , m_settings(std::make_unique<SettingsViewModel>(state, m_notices.get()))
    , m_regions(std::make_unique<RegionSelectorViewModel>(state))
    , m_prompts(std::make_unique<PromptsViewModel>(state))
    , m_profile(std::make_unique<ProfileViewModel>(state, m_notices.get()))
{
    Shell::registerInstance(m_shell.get());
    NoticeCenter::registerInstance(m_notices.get());
    Durations::registerInstance(m_durations.get());
    HomeViewModel::registerInstance(m_home.get());
    TipsModel::registerInstance(m_tips.get());
    SettingsViewModel::registerInstance(m_settings.get());
    RegionSelectorViewModel::registerInstance(m_regions.get());
    PromptsViewModel::registerInstance(m_prompts.get());
    ProfileViewModel::registerInstance(m_profile.get());
    installAccessibleStates();
}

// Defined here because the header only forward-declares the classes, and unique_ptr needs the
// complete types to delete them.
UiSingletons::~UiSingletons() = default;

void UiSingletons::setConnection(ConnectionControls *connection)
{
    // The purchaseRequired link below is made without Qt::UniqueConnection, so passing the same
    // connection twice would call the shell twice per signal if the old link stayed. The QPointer
    // reads null once the old connection is destroyed, which skips this step.
    if (m_connection)
        m_connection->disconnect(m_shell.get());
    m_connection = connection;
    m_home->setConnection(connection);
    m_regions->setConnection(connection);
    if (connection)
        QObject::connect(connection, &ConnectionControls::consentPromptRequested, m_prompts.get(), &PromptsViewModel::showConsentDialog,
                         Qt::UniqueConnection);
    if (connection)
        QObject::connect(connection, &ConnectionControls::purchaseRequired, m_shell.get(), &Shell::onPurchaseRequired);
}

void UiSingletons::setService(ServiceClient *service)
{
    m_profile->setService(service);
}
