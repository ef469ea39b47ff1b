// Identifiers in a request path, one segment each.
#ifndef TALWICK_FRAME_PATH_SEGMENT_H
#define TALWICK_FRAME_PATH_SEGMENT_H

#include "text_writer.h"

// Appends `text` as one path segment: letters, digits and "-._~" stay, every
// other byte becomes "%XX" in upper case, so no identifier can add a segment,
// a query or a line to the request. Identifiers the service issues are
// digits and go out unchanged.
void AppendPathSegment(TextWriter* writer, const char* text);

#endif
