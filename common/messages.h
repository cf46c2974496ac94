// The texts of the batch's error messages: what a number must be, and bytes from outside made
// safe to show. Both programs and their command line speak through these.
#pragma once

#include "reader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace graphio {

// What a number must be, for the error message: "expected <what> from <lo> to <hi>[ (<why>)]".
struct Expect {
    const char* what;
    std::int64_t lo;
    std::int64_t hi;
    const char* why = nullptr;
};

// Bytes from outside as one safe line of a message: in double quotes, with quotes, backslashes,
// control, DEL and non-ASCII bytes escaped (they could otherwise drive the terminal), and "..."
// after the quote when the bytes were cut short.
std::string quotedForMessage(std::string_view bytes, bool cut);

// "expected <what> from <lo> to <hi>[ (<why>)], found <found>": what follows the position in
// the message of a token that is not the number expected.
std::string expectationText(const Expect& expect, std::string_view found);

// "cannot read standard input: <why>": the message of a read that failed with errorNumber.
std::string readFailureText(int errorNumber);

} // namespace graphio
