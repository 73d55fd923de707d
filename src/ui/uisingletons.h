#pragma once

#include <QPointer>

#include <memory>

class AppState;
class ConnectionControls;
class HomeViewModel;
class TipsModel;
class Durations;
class NoticeCenter;
class ProfileViewModel;
class ServiceClient;
class Shell;
class SettingsViewModel;
class RegionSelectorViewModel;
class PromptsViewModel;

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
    SettingsViewModel &settings() { return *m_settings; }
    RegionSelectorViewModel &regions() { return *m_regions; }
    PromptsViewModel &prompts() { return *m_prompts; }
    ProfileViewModel &profile() { return *m_profile; }

    // The connection the home screen drives; it may come after the views load.
    void setConnection(ConnectionControls *connection);
    // The service the profile's account requests and reloads go to.
    void setService(ServiceClient *service);

private:
    std::unique_ptr<Shell> m_shell;
    std::unique_ptr<NoticeCenter> m_notices;
    std::unique_ptr<Durations> m_durations;
    std::unique_ptr<HomeViewModel> m_home;
    std::unique_ptr<TipsModel> m_tips;
    std::unique_ptr<SettingsViewModel> m_settings;
    std::unique_ptr<RegionSelectorViewModel> m_regions;
    std::unique_ptr<PromptsViewModel> m_prompts;
    std::unique_ptr<ProfileViewModel> m_profile;
    QPointer<ConnectionControls> m_connection;
};
