// Bounded appends into a fixed, NUL-terminated text buffer. A writer that
// runs out of room stops writing and remembers it, so a caller composes a
// whole text and checks once whether it fit; a text that did not fit is
// refused, never sent cut short.
#ifndef TALWICK_FRAME_TEXT_WRITER_H
#define TALWICK_FRAME_TEXT_WRITER_H

#include <cstddef>

// Lets the compiler check format strings where it can.
#if defined(__GNUC__)
#define TALWICK_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define TALWICK_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

struct TextWriter {
    char* data;
    std::size_t capacity;  // bytes, including the terminating NUL
    std::size_t length;    // bytes written, without the NUL
    bool overflowed;
};

// Starts an empty text in `buffer` (`capacity` >= 1).
TextWriter StartText(char* buffer, std::size_t capacity);

void AppendBytes(TextWriter* writer, const char* bytes, std::size_t count);
void AppendText(TextWriter* writer, const char* text);
void AppendByte(TextWriter* writer, char byte);
// Decimal, no sign, no leading zeros.
void AppendDecimal(TextWriter* writer, std::size_t value);
// Appends `text` with every byte for which `staysAsItIs` is false written as
// "%XX" in upper case.
void AppendPercentEncoded(TextWriter* writer, const char* text,
                          bool (*staysAsItIs)(unsigned char byte));

// Formats `format` into `buffer` (`capacity` bytes, including the NUL);
// false when the result does not fit.
bool FormatText(char* buffer, std::size_t capacity, const char* format, ...)
    TALWICK_PRINTF_FORMAT(3, 4);

// True when everything appended fit.
inline bool TextFits(const TextWriter& writer) {
    return !writer.overflowed;
}

#endif
