import QtQuick
import Tovra

// The profile screen: account, devices and subscription.
Item {
    objectName: "profileScreen"

    HeaderSection {
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        statusText: qsTr("unites")
    }
}
