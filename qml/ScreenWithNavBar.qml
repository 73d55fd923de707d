import QtQuick
import Tovra

// One route: a screen on the stage-coloured background, with the navigation
// bar over its bottom edge when the service gives a web site. The page is a
// focus scope, so the focus the stack gives it reaches the screen's own
// focus holder.
FocusScope {
    id: page
    required property string route
    required property Component screen
    signal navigate(int screen)

    MainScreenBackground {
        anchors.fill: parent

        // The screen takes the whole page; the bar lies over its bottom edge.
        Loader {
            id: screenLoader
            anchors.fill: parent
            focus: true
            sourceComponent: page.screen
        }

        NavBar {
            id: navBar
            route: page.route
            visible: Shell.navBarVisible
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            onNavigate: screen => page.navigate(screen)
        }
    }
}
