#include "uisingletons.h"

#include "core/appstate.h"
#include "connectioncontrols.h"
#include "durations.h"
#include "homeviewmodel.h"
#include "noticecenter.h"
#include "promptsviewmodel.h"
#include "regionselectorviewmodel.h"
#include "settingsviewmodel.h"
#include "shell.h"
#include "tipsmodel.h"

UiSingletons::UiSingletons(AppState *state)
    : m_shell(std::make_unique<Shell>(state))
    , m_notices(std::make_unique<NoticeCenter>(state->timings().notice))
    , m_durations(std::make_unique<Durations>(state->timings()))
    , m_home(std::make_unique<HomeViewModel>(state))
    , m_tips(std::make_unique<TipsModel>(state, state->timings().tipsAdvance))
    , m_settings(std::make_unique<SettingsViewModel>(state, m_notices.get()))
    , m_regions(std::make_unique<RegionSelectorViewModel>(state))
    , m_prompts(std::make_unique<PromptsViewModel>(state))
{
    Shell::registerInstance(m_shell.get());
    NoticeCenter::registerInstance(m_notices.get());
    Durations::registerInstance(m_durations.get());
    HomeViewModel::registerInstance(m_home.get());
    TipsModel::registerInstance(m_tips.get());
    SettingsViewModel::registerInstance(m_settings.get());
    RegionSelectorViewModel::registerInstance(m_regions.get());
    PromptsViewModel::registerInstance(m_prompts.get());
}

UiSingletons::~UiSingletons() = default;

void UiSingletons::setConnection(ConnectionControls *connection)
{
    m_home->setConnection(connection);
    m_regions->setConnection(connection);
    if (connection)
        QObject::connect(connection, &ConnectionControls::consentPromptRequested, m_prompts.get(), &PromptsViewModel::showConsentDialog,
                         Qt::UniqueConnection);
}
