import QtQuick
import Tovra

// The settings screen: switches and the service's links.
Item {
    objectName: "settingsScreen"

    HeaderSection {
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        statusText: qsTr("active")
    }
}
