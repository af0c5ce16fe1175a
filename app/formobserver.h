#pragma once

namespace kolmir {

struct ReceiveState;

// What the window tells one who measures it, at the two moments that matter:
// new values given to the reading controls, and a paint handed to the display.
// Called on the window thread, from inside the window's own work: an observer
// notes and returns.
class FormObserver {
public:
    virtual ~FormObserver() = default;

    // The value labels were given the values of this state, with every other
    // reading control, to be painted in the same turn.
    virtual void valuesShown(const ReceiveState& state) = 0;
    // An update request was handled: what changed is painted and handed to
    // the display.
    virtual void painted() = 0;
};

} // namespace kolmir
