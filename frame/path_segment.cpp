#include "path_segment.h"

namespace {

bool IsUnreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

void AppendPathSegment(TextWriter* writer, const char* text) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(text); *byte; ++byte) {
        if (IsUnreserved(*byte)) {
            AppendByte(writer, static_cast<char>(*byte));
        } else {
            const char escape[3] = {'%', kHexDigits[*byte >> 4], kHexDigits[*byte & 0x0F]};
            AppendBytes(writer, escape, sizeof escape);
        }
    }
}
