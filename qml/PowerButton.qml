import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Tovra

// The round connect/disconnect control. It only shows state and reports a
// completed press through toggled(wantConnected); the screen decides what a
// toggle does. While ready to connect, three rings of arcs turn now and then.
Item {
    id: button
    objectName: "powerButton"

    property bool isConnected: false
    property bool canToggle: false
    property string trafficText: ""
    // Set by the screen while another page lies over it.
    property bool covered: false
    // A hidden window draws nothing, so nothing should turn for it either.
    property bool appActive: Home.appActive && (Window.window?.visible ?? false)
    property bool reducedMotion: Home.reducedMotion
    signal toggled(bool wantConnected)

    property bool pressed: false
    readonly property bool hovered: pointer.containsMouse
    // The keyboard focus is here and the user is on the keyboard.
    readonly property bool focusRingShown: activeFocus && Shell.focusRingsVisible
    // Position within one turn of the rings, 0 to 1.
    property real cycle: 0
    // When the running cycle began, in ms since the epoch.
    property double cycleStartedAt: 0
    readonly property bool shouldAnimate: Home.shouldAnimateRings(canToggle, isConnected, appActive, covered,
                                                                  reducedMotion)
    readonly property bool ringsRunning: frameTimer.running
    readonly property bool resting: pauseTimer.running
    readonly property real ringLayerOpacity: ringLayer.opacity

    readonly property color accent: Theme.accent
    readonly property real discSize: 140

    implicitWidth: 178
    implicitHeight: 178
    activeFocusOnTab: true

    // Told to assistive technology as the disabled state (an interface of
    // our own: Qt 6.4 has none for Quick items).
    readonly property bool accessibleDisabled: !canToggle
    Accessible.role: Accessible.Button
    Accessible.name: isConnected ? qsTr("Disconnect VPN") : qsTr("Connect VPN")
    // The stage as the header reads it. Qt 6.4 has no live regions; a screen
    // reader speaks a change of the focused control's description, and the
    // button holds the focus on the home screen.
    Accessible.description: "Tovra " + Home.statusText
    Accessible.focusable: true
    Accessible.onPressAction: button.activate()

    ToolTip.text: Accessible.name
    ToolTip.visible: hovered && canToggle
    ToolTip.delay: 700

    // Starts a cycle when the rings should turn and nothing runs or rests;
    // stops everything where it is when they should not.
    function updateAnimation() {
        if (shouldAnimate) {
            if (!frameTimer.running && !pauseTimer.running) {
                cycle = 0
                cycleStartedAt = Date.now()
                frameTimer.start()
            }
        } else {
            pauseTimer.stop()
            frameTimer.stop()
        }
    }

    // One frame of a cycle: the cycle follows the clock, so a late frame
    // does not stretch the turn.
    function advanceCycle() {
        // A system clock set back would hold the turn; start it again instead.
        if (Date.now() < cycleStartedAt)
            cycleStartedAt = Date.now()
        cycle = Math.min(1, (Date.now() - cycleStartedAt) / Durations.ringCycle)
        if (cycle < 1)
            return
        frameTimer.stop()
        if (shouldAnimate)
            pauseTimer.start()
    }

    // A keyboard or accessibility press: the same as a tap.
    function activate() {
        if (canToggle)
            toggled(!isConnected)
    }

    function mix(a, b, t) {
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t)
    }

    onShouldAnimateChanged: updateAnimation()
    Component.onCompleted: updateAnimation()

    // The rings turn at 30 frames a second rather than at the display's
    // rate: the thin arcs still look smooth, and every frame is a repaint.
    Timer {
        id: frameTimer
        interval: 33
        repeat: true
        onTriggered: button.advanceCycle()
    }
    Timer {
        id: pauseTimer
        interval: Durations.ringPause
        onTriggered: button.updateAnimation()
    }

    Keys.onSpacePressed: event => {
        if (event.isAutoRepeat)
            return
        button.activate()
    }

    // The rings: visible while ready to connect, turning only when allowed.
    Item {
        id: ringLayer
        anchors.centerIn: parent
        width: 178
        height: 178
        // A turning arc's box may reach past the rings; nothing is drawn
        // there, so it need not be repainted.
        clip: true
        opacity: Home.ringsVisible(button.canToggle, button.isConnected) ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Durations.ringFade } }

        ArcRing { index: 0; cycle: button.cycle; accent: button.accent; anchors.centerIn: parent }
        ArcRing { index: 1; cycle: button.cycle; accent: button.accent; anchors.centerIn: parent }
        ArcRing { index: 2; cycle: button.cycle; accent: button.accent; anchors.centerIn: parent }
    }

    // A soft halo in the accent while connected.
    Shape {
        id: glow
        anchors.centerIn: parent
        width: 200
        height: 200
        opacity: button.isConnected ? 1 : 0
        scale: button.pressed ? 0.9 : 1
        Behavior on opacity { NumberAnimation { duration: 150 } }
        Behavior on scale { NumberAnimation { duration: 150 } }
        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: 100; centerY: 100; centerRadius: 100
                focalX: 100; focalY: 100
                GradientStop { position: 0.6; color: Qt.rgba(button.accent.r, button.accent.g, button.accent.b, 0.30) }
                GradientStop { position: 1.0; color: Qt.rgba(button.accent.r, button.accent.g, button.accent.b, 0.0) }
            }
            PathAngleArc { centerX: 100; centerY: 100; radiusX: 100; radiusY: 100; startAngle: 0; sweepAngle: 360 }
        }
    }

    Rectangle {
        id: disc
        objectName: "powerDisc"
        anchors.centerIn: parent
        width: button.discSize
        height: width
        radius: width / 2
        scale: button.pressed ? 0.94 : 1
        color: !button.canToggle ? Qt.rgba(1, 1, 1, 0.04)
                                 : button.pressed ? Qt.rgba(1, 1, 1, 0.08)
                                 : button.hovered ? Qt.rgba(1, 1, 1, 0.15) : Qt.rgba(1, 1, 1, 0.11)
        border.width: 1.5
        border.color: button.isConnected ? button.accent : Qt.rgba(1, 1, 1, 0.16)
        Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.OutCubic } }
        Behavior on color { ColorAnimation { duration: 150 } }
        Behavior on border.color { ColorAnimation { duration: 150 } }

        // The connection dot near the top edge.
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 18
            width: 6
            height: 6
            radius: 3
            color: button.accent
            opacity: button.isConnected ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 400 } }
            Rectangle {
                anchors.centerIn: parent
                width: 14; height: 14; radius: 7
                color: Qt.rgba(button.accent.r, button.accent.g, button.accent.b, 0.25)
            }
        }

        // The power symbol; its colour blends towards the accent when connected.
        Shape {
            id: icon
            objectName: "powerIcon"
            anchors.centerIn: parent
            width: 24
            height: 24
            scale: (button.pressed ? 0.84 : 1) * 1.75
            property real connectedProgress: button.isConnected ? 1 : 0
            readonly property color baseColor: button.canToggle ? Qt.rgba(1, 1, 1, 0.3) : Qt.rgba(1, 1, 1, 0.1)
            readonly property color color: button.mix(baseColor, button.accent, connectedProgress)
            Behavior on connectedProgress { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }
            Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
            ShapePath {
                strokeColor: icon.color
                strokeWidth: 2.4
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathSvg { path: "M12 2v10" }
            }
            ShapePath {
                strokeColor: icon.color
                strokeWidth: 2.4
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathSvg { path: "M6.3 5.8a8 8 0 1 0 11.4 0" }
            }
        }

        Text {
            objectName: "trafficText"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 22
            text: button.trafficText
            color: button.accent
            font.family: Theme.fontFamily
            font.pixelSize: 11
            font.bold: true
            opacity: button.isConnected ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 180 } }
        }
    }

    // The keyboard focus ring, just outside the disc.
    Rectangle {
        objectName: "powerFocusRing"
        anchors.centerIn: parent
        width: button.discSize + 10
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Qt.rgba(1, 1, 1, 0.8)
        visible: button.focusRingShown
    }

    // Pointer presses on the whole button; a release anywhere completes one.
    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.canToggle ? Qt.PointingHandCursor : Qt.ArrowCursor
        onPressed: mouse => {
            if (button.canToggle)
                button.pressed = true
            mouse.accepted = true
        }
        onReleased: {
            if (!button.pressed)
                return
            button.pressed = false
            button.toggled(!button.isConnected)
        }
        onCanceled: button.pressed = false
    }
}
