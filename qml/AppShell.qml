import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovra

// The three routes on one stack: home first and always underneath, at most
// one route above it. New routes fade in.
Item {
    id: shell
    objectName: "appShell"
    readonly property string currentRoute: (stack.currentItem as ScreenWithNavBar)?.route ?? "/"
    readonly property alias stack: stack

    Component { id: homeScreen; HomeScreen {} }
    Component { id: profileScreen; ProfileScreen {} }
    Component { id: settingsScreen; SettingsScreen {} }
    Component {
        id: routePage
        ScreenWithNavBar {
            onNavigate: screen => shell.navigate(screen)
        }
    }

    function screenComponent(screen) {
        if (screen === Shell.Profile)
            return profileScreen
        if (screen === Shell.Settings)
            return settingsScreen
        return homeScreen
    }

    // The stack makes each page from routePage and destroys it when it leaves
    // the stack (it destroys only the items it made itself), so a route's
    // dialogs exist once, in the page that shows.
    function pageProperties(route) {
        return { route: route, screen: screenComponent(Shell.screenForRoute(route)) }
    }

    // Opens the route for `screen` by the navigation rules.
    function navigate(screen) {
        const action = Shell.navigationAction(currentRoute, screen)
        const route = Shell.routeFor(screen)
        if (action === Shell.Push)
            stack.push(routePage, pageProperties(route), StackView.PushTransition)
        else if (action === Shell.Replace)
            stack.replace(routePage, pageProperties(route), StackView.ReplaceTransition)
        else if (action === Shell.PopToFirst)
            stack.pop(null)
    }

    // Screens the application opens by itself (the profile screen when the
    // subscription has run out) follow the same rules as a tap.
    Connections {
        target: Shell
        function onScreenRequested(screen) { shell.navigate(screen) }
    }

    StackView {
        id: stack
        anchors.fill: parent
        Component.onCompleted: push(routePage, shell.pageProperties("/"), StackView.Immediate)

        pushEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Durations.routeFade }
        }
        pushExit: Transition {}
        replaceEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Durations.routeFade }
        }
        replaceExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Durations.routeFade }
        }
        popEnter: Transition {}
        popExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Durations.routeFade }
        }
    }

    ConsentDialog {}

    // Above everything, open dialogs included: their notices must be seen.
    Notice {
        parent: T.Overlay.overlay
        z: 1000
    }
}
