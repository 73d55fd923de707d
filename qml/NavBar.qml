import QtQuick
import QtQuick.Layouts
import Tovra

// The pill-shaped bar along the bottom edge: profile, home, settings. In ninja
// mode the profile button is left out and the bar is narrower.
Item {
    id: bar
    objectName: "navBar"
    required property string route
    signal navigate(int screen)

    readonly property int currentScreen: Shell.screenForRoute(route)
    implicitWidth: Shell.profileButtonVisible ? 200 : 140
    implicitHeight: 64

    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Navigation")

    GlassBox {
        anchors.fill: parent
        radius: height / 2
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 0

        NavItem {
            objectName: "navProfile"
            visible: Shell.profileButtonVisible
            screen: Shell.Profile
            current: bar.currentScreen === Shell.Profile
            iconSource: "qrc:/Tovra/assets/icons/person.svg"
            label: qsTr("Profile")
            Layout.alignment: Qt.AlignCenter
            Layout.fillWidth: true
            onClicked: bar.navigate(screen)
        }
        NavItem {
            objectName: "navHome"
            screen: Shell.Home
            current: bar.currentScreen === Shell.Home
            iconSource: "qrc:/Tovra/assets/icons/home.svg"
            label: qsTr("Home")
            Layout.alignment: Qt.AlignCenter
            Layout.fillWidth: true
            onClicked: bar.navigate(screen)
        }
        NavItem {
            objectName: "navSettings"
            screen: Shell.Settings
            current: bar.currentScreen === Shell.Settings
            iconSource: "qrc:/Tovra/assets/icons/settings.svg"
            label: qsTr("Settings")
            Layout.alignment: Qt.AlignCenter
            Layout.fillWidth: true
            onClicked: bar.navigate(screen)
        }
    }
}
