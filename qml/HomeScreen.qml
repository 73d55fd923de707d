import QtQuick
import QtQuick.Controls.Basic
import Tovra

// The home screen: the header with the tunnel's status word, the tips card,
// the power button and a place for the region selector. While the
// connection starts up only a progress indicator shows.
Item {
    id: home
    objectName: "homeScreen"

    // Another route on the stack lies over this screen: the stack hides the
    // pages under the current one once its transition ends.
    readonly property bool covered: !visible

    // Made only while initialising: a hidden indicator's animation would
    // otherwise keep the animation timer ticking for good.
    Loader {
        anchors.centerIn: parent
        active: Home.isInitializing
        sourceComponent: BusyIndicator {
            objectName: "homeProgress"
            running: true
            // The style draws the indicator in the palette's dark colour.
            palette.dark: Theme.primary
        }
    }

    Loader {
        id: contentLoader
        anchors.fill: parent
        active: !Home.isInitializing
        sourceComponent: content
    }

    Component {
        id: content
        Column {
            id: column
            topPadding: 24
            HeaderSection {
                id: header
                anchors.horizontalCenter: parent.horizontalCenter
                statusText: Home.statusText
            }

            Item {
                id: area
                objectName: "homeArea"
                width: column.width
                height: column.height - column.topPadding - header.height

                TipsSlider {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 24
                    anchors.rightMargin: 24
                    anchors.top: parent.top
                    anchors.topMargin: 24
                    maxHeight: Home.calculateTipsMaxHeight(area.height)
                }

                // The focus holder: the main Enter key connects or disconnects.
                FocusScope {
                    id: buttonScope
                    objectName: "powerButtonScope"
                    anchors.fill: parent
                    anchors.bottomMargin: 40
                    focus: true

                    // The holder takes the keyboard focus when the content is
                    // built, once the page is in its window, and whenever home
                    // is the current route again, so Enter always works here.
                    function takeFocus() {
                        if (area.visible)
                            forceActiveFocus()
                    }
                    Component.onCompleted: takeFocus()
                    Connections {
                        target: area
                        function onVisibleChanged() { buttonScope.takeFocus() }
                        function onWindowChanged() { buttonScope.takeFocus() }
                    }

                    Keys.onPressed: event => {
                        event.accepted = Home.handleKey(event.key, event.modifiers, event.isAutoRepeat)
                    }

                    PowerButton {
                        anchors.centerIn: parent
                        focus: true
                        isConnected: Home.isConnected
                        canToggle: Home.canToggle
                        trafficText: Home.trafficText
                        covered: !area.visible
                        onToggled: wantConnected => Home.toggle(wantConnected)
                    }
                }

                Item {
                    objectName: "regionSelectorSlot"
                    visible: Home.showRegionSelector
                    anchors.fill: parent

                    // Below the power button, clear of the navigation bar that
                    // lies over the bottom of the screen.
                    RegionSelector {
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: Shell.navBarVisible ? Theme.navBarClearance : 16
                    }
                }
            }
        }
    }
}
