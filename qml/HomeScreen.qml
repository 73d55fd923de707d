import QtQuick
import Tovra

// The home screen: the header with the tunnel's status word.
Item {
    id: home
    objectName: "homeScreen"

    HeaderSection {
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        statusText: Shell.statusText
    }
}
