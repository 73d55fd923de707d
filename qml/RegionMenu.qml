import QtQuick
import QtQuick.Controls.Basic
import Tovra

// The menu of regions, laid over the pill with the current region under the
// pointer. Arrows move, Enter or Space chooses, Escape closes.
Popup {
    id: menu
    objectName: "regionMenu"
    readonly property int rowHeight: 44
    width: 240
    height: list.contentHeight + topPadding + bottomPadding
    padding: 6
    margins: 8
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // The current entry lies where the pill is.
    x: (parent.width - width) / 2
    y: (parent.height - rowHeight) / 2 - topPadding - Math.max(0, Regions.currentIndex) * rowHeight

    onAboutToShow: list.currentIndex = Math.max(0, Regions.currentIndex)
    onOpened: list.forceActiveFocus()

    function choose(index) {
        const entry = Regions.menuItems[index]
        menu.close()
        if (entry)
            Regions.select(entry.key)
    }

    background: Rectangle {
        radius: 16
        color: "#2A2A30"
        border.color: GlassFrame.borderColor
        border.width: GlassFrame.borderWidth
    }

    ListView {
        id: list
        objectName: "regionMenuList"
        anchors.fill: parent
        implicitHeight: contentHeight
        interactive: false
        model: Regions.menuItems
        keyNavigationEnabled: true
        highlightMoveDuration: 0
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                menu.choose(list.currentIndex)
                event.accepted = true
            }
        }
        highlight: Rectangle {
            radius: 10
            color: Qt.rgba(1, 1, 1, 0.08)
        }
        delegate: ItemDelegate {
            id: entry
            required property var modelData
            required property int index
            readonly property bool current: modelData.isCurrent
            // The linter of Qt 6.4 does not see the popup's ids from a delegate.
            // qmllint disable unqualified
            width: list.width
            height: menu.rowHeight
            focusPolicy: Qt.NoFocus
            hoverEnabled: true
            onHoveredChanged: if (hovered) list.currentIndex = index
            onClicked: menu.choose(index)
            // qmllint enable unqualified
            background: Item {}
            Accessible.name: modelData.label
            Accessible.checked: current
            // qmllint disable unqualified
            Accessible.onPressAction: menu.choose(index)
            // qmllint enable unqualified

            Item {
                anchors.fill: parent
                Item {
                    id: leading
                    anchors.left: parent.left
                    anchors.leftMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 16
                    PathIcon {
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        visible: entry.modelData.isAuto
                        path: Icons.sparkle
                        filled: true
                        color: entry.current ? Theme.accent : Qt.rgba(1, 1, 1, 0.7)
                    }
                    RegionFlag {
                        anchors.centerIn: parent
                        width: implicitWidth
                        height: implicitHeight
                        visible: !entry.modelData.isAuto
                        source: entry.modelData.flagUrl
                    }
                }
                Text {
                    anchors.left: leading.right
                    anchors.leftMargin: 12
                    anchors.right: mark.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.modelData.label
                    color: entry.current ? Theme.text : Qt.rgba(1, 1, 1, 0.75)
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: entry.current ? Font.DemiBold : Font.Normal
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                PathIcon {
                    id: mark
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: entry.current ? 18 : 0
                    height: 18
                    visible: entry.current
                    path: Icons.check
                    color: Theme.accent
                    strokeWidth: 2.2
                }
            }
        }
    }
}
