// The response file: the raw reply, written to the path the caller names.
#ifndef TALWICK_TRANSPORT_RESPONSE_FILE_H
#define TALWICK_TRANSPORT_RESPONSE_FILE_H

#include <cstddef>

#include "wince.h"

// Creates the file, or empties an existing one; null when it cannot.
wince::FILE* OpenResponseFile(const TalwickWideChar* outputPath);

// Writes the reply as it arrived and closes the file; false when either
// fails.
bool StoreReply(wince::FILE* file, const char* reply, std::size_t length);

#endif
