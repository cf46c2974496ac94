// The message texts behind messages.h.
#include "messages.h"

#include <cstring>

namespace graphio {

std::string quotedForMessage(std::string_view bytes, bool cut) {
    constexpr std::string_view HEX = "0123456789abcdef";
    std::string text = "\"";
    for (const char byte : bytes) {
        // Without the cast, a byte from 0x80 up would be negative where char is signed, and so
        // would its index into HEX.
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += byte;
        } else if (c >= 0x20 && c < 0x7f) {
            text += byte;
        } else {
            text += "\\x";
            // Two digits for each escaped byte: a line feed, 0x0a, gives 0 and then a, so it shows
            // as \x0a.
            text += HEX[c >> 4];
            text += HEX[c & 15];
        }
    }
    text += '"';
    if (cut) {
        text += "...";
    }
    return text;
}

// Appends found as it is, so raw input bytes must go through quotedForMessage first.
std::string expectationText(const Expect& expect, std::string_view found) {
    std::string message = "expected ";
    message += expect.what;
    message += " from " + std::to_string(expect.lo) + " to " + std::to_string(expect.hi);
    if (expect.why != nullptr) {
        message += " (";
        message += expect.why;
        message += ")";
    }
    message += ", found ";
    message += found;
    return message;
}

// Copies strerror's text at once, since a later call may overwrite it.
std::string readFailureText(int errorNumber) {
    return std::string("cannot read standard input: ") + std::strerror(errorNumber);
}

} // namespace graphio
