#pragma once

namespace kolmir {

// The one digit class of the device's text and of the numbers typed into the
// window: ASCII "0" to "9", whatever the locale.
constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace kolmir
