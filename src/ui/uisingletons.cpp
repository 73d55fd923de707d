#include "uisingletons.h"

#include "core/appstate.h"
#include "durations.h"
#include "homeviewmodel.h"
#include "noticecenter.h"
#include "profileviewmodel.h"
#include "shell.h"
#include "tipsmodel.h"

UiSingletons::UiSingletons(AppState *state)
    : m_shell(std::make_unique<Shell>(state))
    , m_notices(std::make_unique<NoticeCenter>(state->timings().notice))
    , m_durations(std::make_unique<Durations>(state->timings()))
    , m_home(std::make_unique<HomeViewModel>(state))
    , m_tips(std::make_unique<TipsModel>(state, state->timings().tipsAdvance))
    , m_profile(std::make_unique<ProfileViewModel>(state, m_notices.get()))
{
    Shell::registerInstance(m_shell.get());
    NoticeCenter::registerInstance(m_notices.get());
    Durations::registerInstance(m_durations.get());
    HomeViewModel::registerInstance(m_home.get());
    TipsModel::registerInstance(m_tips.get());
    ProfileViewModel::registerInstance(m_profile.get());
}

UiSingletons::~UiSingletons() = default;

void UiSingletons::setConnection(ConnectionControls *connection)
{
    m_home->setConnection(connection);
}

void UiSingletons::setService(ServiceClient *service)
{
    m_profile->setService(service);
}
