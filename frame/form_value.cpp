#include "form_value.h"

#include <cstring>

#include "text_writer.h"

namespace {

char encodingBuffer[kEncodingBufferSize];

// Everything but the seventeen bytes that could end the value ("&"), start
// another ("="), or read differently on the server.
bool StaysInFormValue(unsigned char byte) {
    return std::strchr(" !$%&'()*+,/:;=?@", byte) == nullptr;
}

}  // namespace

const char* EncodeFormValue(const char* value) {
    TextWriter encoded = StartText(encodingBuffer, sizeof encodingBuffer);
    AppendPercentEncoded(&encoded, value, StaysInFormValue);
    if (!TextFits(encoded)) {
        encodingBuffer[0] = '\0';
        return nullptr;
    }
    return encodingBuffer;
}
