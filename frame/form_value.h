// Percent-encoding of the values in an application/x-www-form-urlencoded
// body.
#ifndef TALWICK_FRAME_FORM_VALUE_H
#define TALWICK_FRAME_FORM_VALUE_H

#include <cstddef>

// The module-wide result buffer holds this much, including the NUL, so an
// encoded value has at most 499 characters.
constexpr std::size_t kEncodingBufferSize = 500;
constexpr std::size_t kEncodedValueLimit = kEncodingBufferSize - 1;

// Encodes `value` into the module-wide encoding buffer and returns it: the
// seventeen bytes " !$%&'()*+,/:;=?@" become "%XX" in upper case (a space is
// "%20", never "+"), every other byte is copied unchanged. Returns nullptr
// when the result would not fit, so the caller refuses rather than sending a
// cut value. The result is valid until the next call.
const char* EncodeFormValue(const char* value);

#endif
