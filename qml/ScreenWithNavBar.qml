import QtQuick
import Tovra

// One route: a screen on the stage-coloured background, with the navigation
// bar over its bottom edge when the service gives a web site.
MainScreenBackground {
    id: page
    required property string route
    required property Component screen
    signal navigate(int screen)

    Loader {
        id: screenLoader
        anchors.fill: parent
        anchors.bottomMargin: navBar.visible ? navBar.height + 24 : 0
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
