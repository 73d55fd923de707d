import QtQuick
import Tovra

// The status word in the header. Each new word fades in while growing from 90%
// to full size; the width follows a change of the word smoothly.
Item {
    id: root
    objectName: "connectionStatusText"
    required property string statusText
    property alias font: word.font
    readonly property alias entrance: entrance

    implicitHeight: word.implicitHeight
    implicitWidth: word.implicitWidth
    Behavior on implicitWidth { NumberAnimation { duration: Durations.statusWidth; easing.type: Easing.InOutQuad } }

    Text {
        id: word
        objectName: "statusWord"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: root.statusText
        color: "white"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headerFontSize
        font.weight: Font.Normal
        maximumLineCount: 1
        property real progress: 1.0
        opacity: progress
        scale: 0.9 + 0.1 * progress
        transformOrigin: Item.Center
        Accessible.ignored: true
    }

    NumberAnimation {
        id: entrance
        target: word
        property: "progress"
        from: 0.0
        to: 1.0
        duration: Durations.statusEntrance
        easing.type: Easing.InOutQuad
    }

    onStatusTextChanged: entrance.restart()
}
