/*
 * Composes bounded text: StartText sets up a writer over the caller's buffer, and the append
 * functions all end in AppendBytes, which copies a piece whole or not at all. The first piece that
 * does not fit sets a flag that turns later appends into no-ops, so one check at the end is
 * enough. FormatText uses no writer and reports its own result.
 */
#include "text_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

TextWriter StartText(char* buffer, std::size_t capacity) {
    buffer[0] = '\0';
    return TextWriter{buffer, capacity, 0, false};
}

void AppendBytes(TextWriter* writer, const char* bytes, std::size_t count) {
    if (writer->overflowed) return;
    // The NUL needs a byte too, hence ">=": with capacity 500 and length 497, two bytes fit and
    // three do not. Length stays below capacity, so the subtraction cannot wrap.
    if (count >= writer->capacity - writer->length) {
        writer->overflowed = true;
        return;
    }
    std::memcpy(writer->data + writer->length, bytes, count);
    writer->length += count;
    writer->data[writer->length] = '\0';
}

void AppendText(TextWriter* writer, const char* text) {
    AppendBytes(writer, text, std::strlen(text));
}

void AppendByte(TextWriter* writer, char byte) {
    AppendBytes(writer, &byte, 1);
}

void AppendDecimal(TextWriter* writer, std::size_t value) {
    char digits[24];
    std::size_t start = sizeof digits;
    do {
        digits[--start] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    AppendBytes(writer, digits + start, sizeof digits - start);
}

void AppendPercentEncoded(TextWriter* writer, const char* text,
                          bool (*staysAsItIs)(unsigned char byte)) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(text); *byte; ++byte) {
        if (staysAsItIs(*byte)) {
            AppendByte(writer, static_cast<char>(*byte));
        } else {
            const char escape[3] = {'%', kHexDigits[*byte >> 4], kHexDigits[*byte & 0x0F]};
            AppendBytes(writer, escape, sizeof escape);
        }
    }
}

bool FormatText(char* buffer, std::size_t capacity, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(buffer, capacity, format, arguments);
    va_end(arguments);
    return length >= 0 && static_cast<std::size_t>(length) < capacity;
}
