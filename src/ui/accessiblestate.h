#pragma once

// Qt 6.4 tells assistive technology neither a disabled state nor a modal one
// for Quick items: a control that cannot be pressed still reads as enabled
// and sensitive, and a dialog does not read as modal. A Quick item that
// declares a bool property `accessibleDisabled` or `accessibleModal` is told
// through an interface of our own instead: the role, name, description and
// Press of its Accessible attached properties, its focus, visibility and
// children as Qt's own interface reports them, and disabled or modal while
// that property is true (with a state-change event when it changes).
// Installing it more than once does nothing more.
void installAccessibleStates();
