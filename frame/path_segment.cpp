/*
 * Encodes an identifier through AppendPercentEncoded, so "a/b" becomes "a%2Fb" and overflow shows
 * only in the writer's flag.
 */
#include "path_segment.h"

namespace {

bool IsUnreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

void AppendPathSegment(TextWriter* writer, const char* text) {
    AppendPercentEncoded(writer, text, IsUnreserved);
}
