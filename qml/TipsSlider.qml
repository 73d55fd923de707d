import QtQuick
import Tovra

// The glass card of short tips at the top of the home screen's button area.
// It pages through the tips, moving on by itself; the content and the paging
// rules live in the Tips model.
Item {
    id: slider
    objectName: "tipsSlider"

    // The most height the screen allows; taller bodies scroll.
    property real maxHeight: 1e9
    readonly property real wantedHeight: Tips.isShown ? Math.min(Tips.cardHeight, maxHeight) : 0

    visible: Tips.isShown && height > 0
    height: wantedHeight
    Behavior on height { NumberAnimation { duration: Durations.tipsHeight; easing.type: Easing.InOutCubic } }

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Tips")

    // Tab reaches the card; the arrow keys page it. While the pointer rests
    // on it or the focus is in it, it stays on its page.
    activeFocusOnTab: Tips.isShown
    Keys.onLeftPressed: Tips.page(-1)
    Keys.onRightPressed: Tips.page(1)
    HoverHandler { id: hover }
    Binding { target: Tips; property: "held"; value: hover.hovered || slider.activeFocus }

    Binding { target: Tips; property: "windowWidth"; value: slider.Window.width }
    Binding { target: Tips; property: "viewAttached"; value: pagesLoader.status === Loader.Ready }
    // Nobody sees a hidden or minimised window move on.
    Binding {
        target: Tips
        property: "windowShown"
        value: slider.Window.visibility !== Window.Hidden && slider.Window.visibility !== Window.Minimized
    }

    Component.onCompleted: Tips.setUp()
    Component.onDestruction: Tips.tearDown()

    GlassBox {
        anchors.fill: parent

        Rectangle {
            objectName: "tipsFocusRing"
            anchors.fill: parent
            anchors.margins: -3
            radius: GlassFrame.cornerRadius + 3
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(1, 1, 1, 0.8)
            visible: slider.activeFocus && Shell.focusRingsVisible
        }

        Loader {
            id: pagesLoader
            anchors.fill: parent
            active: Tips.isShown
            sourceComponent: pagesComponent
        }

        Row {
            id: indicators
            objectName: "tipsIndicators"
            visible: Tips.count > 1
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8
            spacing: 6
            Accessible.ignored: true
            Repeater {
                model: Tips.count
                Rectangle {
                    required property int index
                    readonly property bool current: index === Tips.currentIndex
                    width: current ? 16 : 6
                    height: 4
                    radius: 2
                    color: current ? "white" : Qt.rgba(1, 1, 1, 0.35)
                    Behavior on width { NumberAnimation { duration: 200 } }
                }
            }
        }
    }

    Component {
        id: pagesComponent
        ListView {
            id: pages
            objectName: "tipsPages"
            orientation: ListView.Horizontal
            snapMode: ListView.SnapOneItem
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            model: Tips.tips

            function placeAtCurrent() {
                slide.stop()
                positionViewAtIndex(Tips.shownIndex, ListView.Beginning)
            }

            onMovementEnded: Tips.swipedTo(indexAt(contentX + width / 2, height / 2))
            onWidthChanged: placeAtCurrent()
            Component.onCompleted: placeAtCurrent()

            NumberAnimation {
                id: slide
                target: pages
                property: "contentX"
                duration: Durations.tipsSlide
                easing.type: Easing.InOutCubic
            }
            Connections {
                target: Tips
                function onTipsChanged() { pages.placeAtCurrent() }
                function onAdvanced(index) {
                    slide.stop()
                    slide.from = pages.contentX
                    slide.to = pages.originX + index * pages.width
                    slide.start()
                }
            }

            delegate: Item {
                id: page
                required property var modelData
                required property int index
                width: ListView.view.width
                height: ListView.view.height
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.title + ". " + modelData.body
                // Only the page on screen is read, as one text: its title
                // and body are not read again on their own.
                Accessible.ignored: index !== Tips.shownIndex

                Row {
                    id: titleRow
                    x: 16
                    y: 12
                    spacing: 10
                    Rectangle {
                        width: 24
                        height: 24
                        radius: 12
                        color: Qt.rgba(1, 1, 1, 0.12)
                        border.color: GlassFrame.borderColor
                        border.width: GlassFrame.borderWidth
                        Image {
                            anchors.centerIn: parent
                            source: "qrc:/Tovra/assets/icons/bell.svg"
                            sourceSize.width: 14
                            sourceSize.height: 14
                            width: 14
                            height: 14
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: page.width - 32 - 34
                        text: page.modelData.title
                        Accessible.ignored: true
                        color: "white"
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                    }
                }

                Flickable {
                    id: bodyScroll
                    anchors.top: titleRow.bottom
                    anchors.topMargin: 6
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: Tips.count > 1 ? 18 : 10
                    contentHeight: body.height
                    flickableDirection: Flickable.VerticalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    Text {
                        id: body
                        objectName: "tipBody"
                        Accessible.ignored: true
                        width: bodyScroll.width
                        text: page.modelData.bodyHtml
                        textFormat: Text.RichText
                        wrapMode: Text.Wrap
                        color: Theme.dimText
                        font.family: Theme.fontFamily
                        font.pixelSize: Tips.bodyFontSize
                        horizontalAlignment: Text.AlignLeft
                        onLinkActivated: link => Qt.openUrlExternally(link)
                        HoverHandler {
                            cursorShape: body.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                        }
                    }
                }
            }
        }
    }
}
