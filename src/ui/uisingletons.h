#pragma once

#include <QPointer>

#include <memory>

class AppState;
class ConnectionControls;
class HomeViewModel;
class TipsModel;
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
    HomeViewModel &home() { return *m_home; }
    TipsModel &tips() { return *m_tips; }

    // The connection the home screen drives; it may come after the views load.
    void setConnection(ConnectionControls *connection);

private:
    std::unique_ptr<Shell> m_shell;
    std::unique_ptr<NoticeCenter> m_notices;
    std::unique_ptr<Durations> m_durations;
    std::unique_ptr<HomeViewModel> m_home;
    std::unique_ptr<TipsModel> m_tips;
    QPointer<ConnectionControls> m_connection;
};
