// For the reader's unit tests: a random batch made of bare digits, so that the tokenizer's
// paths for indexes without signs meet the same odd tokens as the paths with them.
#pragma once

#include <algorithm>
#include <string>

namespace testsupport {

// Every sign in text becomes the digit 1.
inline void replaceSignsByDigits(std::string& text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '+' || c == '-'; }, '1');
}

} // namespace testsupport
