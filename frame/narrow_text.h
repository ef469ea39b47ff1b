// Wide arguments to narrow text in the device's ANSI code page, into
// fixed-size buffers on the caller's stack.
#ifndef TALWICK_FRAME_NARROW_TEXT_H
#define TALWICK_FRAME_NARROW_TEXT_H

#include <cstddef>

#include "talwick_blogger_ssl.h"

// Converts `wide` into `narrow` (`capacity` bytes, including the NUL).
// Returns false, and leaves `narrow` empty, when `wide` is absent or its
// narrow text would not fit: the caller refuses the call. A conversion the
// platform fails on for another reason gives the empty text and true.
bool ConvertToNarrow(const TalwickWideChar* wide, char* narrow, std::size_t capacity);

// A narrow buffer for a text of at most `limit` bytes.
template <std::size_t limit>
struct NarrowText {
    char text[limit + 1];
};

template <std::size_t limit>
bool ConvertToNarrow(const TalwickWideChar* wide, NarrowText<limit>* narrow) {
    return ConvertToNarrow(wide, narrow->text, sizeof narrow->text);
}

#endif
