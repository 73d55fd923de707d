#include "uisingletons.h"

#include "core/appstate.h"
#include "durations.h"
#include "noticecenter.h"
#include "shell.h"

UiSingletons::UiSingletons(AppState *state)
    : m_shell(std::make_unique<Shell>(state))
    , m_notices(std::make_unique<NoticeCenter>(state->timings().notice))
    , m_durations(std::make_unique<Durations>(state->timings()))
{
    Shell::registerInstance(m_shell.get());
    NoticeCenter::registerInstance(m_notices.get());
    Durations::registerInstance(m_durations.get());
}

UiSingletons::~UiSingletons() = default;
