#pragma once

#include <memory>

class AppState;
class Durations;
class NoticeCenter;
class Shell;

// Makes and registers the C++ objects the views reach as QML singletons.
// Create one before loading any view; it must outlive the QML engine.
class UiSingletons
{
public:
    explicit UiSingletons(AppState *state);
    ~UiSingletons();

    Shell &shell() { return *m_shell; }
    NoticeCenter &notices() { return *m_notices; }

private:
    std::unique_ptr<Shell> m_shell;
    std::unique_ptr<NoticeCenter> m_notices;
    std::unique_ptr<Durations> m_durations;
};
