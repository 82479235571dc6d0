/*
 * Ties a subscription to its handle: destruction and move assignment both unsubscribe through
 * reset().
 */
#include "serial_subscription.h"

#include "serial_pair_state.h"

SerialSubscription::SerialSubscription(std::shared_ptr<SerialPairState> state,
                                       std::shared_ptr<SubscriberEntry> entry)
    : _state(std::move(state)), _entry(std::move(entry)) {}

SerialSubscription::~SerialSubscription() {
    reset();
}

SerialSubscription& SerialSubscription::operator=(SerialSubscription&& other) noexcept {
    if (this != &other) {
        // Moving the members alone would drop the old entry without unsubscribing it.
        reset();
        _state = std::move(other._state);
        _entry = std::move(other._entry);
    }
    return *this;
}

void SerialSubscription::reset() {
    if (!_entry)
        return;
    // Empties the handle first, so a nested reset() returns early; the locals keep both objects
    // alive during the call.
    const auto state = std::move(_state);
    const auto entry = std::move(_entry);
    state->unsubscribe(entry);
}
