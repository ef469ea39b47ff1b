// The device's wide-path file layer over POSIX files: UTF-16 paths become the
// file system's UTF-8, and a new file is readable and writable by its owner
// only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "wince.h"

namespace wince {
namespace {

// Longest path, in UTF-8 bytes with its NUL.
constexpr std::size_t kPathCapacity = 4096;

// Writes one to four bytes without a bounds check; PathToUtf8 makes sure of the room first.
// U+20AC, for example, takes three: E2 82 AC.
void PutUtf8(char32_t character, char* out, std::size_t* length) {
    if (character < 0x80) {
        out[(*length)++] = static_cast<char>(character);
    } else if (character < 0x800) {
        out[(*length)++] = static_cast<char>(0xC0 | (character >> 6));
        out[(*length)++] = static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        out[(*length)++] = static_cast<char>(0xE0 | (character >> 12));
        out[(*length)++] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out[(*length)++] = static_cast<char>(0x80 | (character & 0x3F));
    } else {
        out[(*length)++] = static_cast<char>(0xF0 | (character >> 18));
        out[(*length)++] = static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        out[(*length)++] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out[(*length)++] = static_cast<char>(0x80 | (character & 0x3F));
    }
}

// UTF-16 to UTF-8; false for an unpaired surrogate or a path too long.
bool PathToUtf8(const WCHAR* wide, char* out) {
    std::size_t length = 0;
    for (std::size_t i = 0; wide[i] != 0; ++i) {
        char32_t character = static_cast<char16_t>(wide[i]);
        if (character >= 0xD800 && character <= 0xDBFF) {
            // Reading one unit ahead stays inside the text, since the current unit is not the NUL.
            // If the next one is, it fails the range check.
            char32_t low = static_cast<char16_t>(wide[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            character = 0x10000 + ((character - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (character >= 0xDC00 && character <= 0xDFFF) {
            return false;
        }
        // Reserves the longest encoding plus the NUL for every character, so a path close to the
        // limit may be refused although it would just fit.
        if (length + 4 >= kPathCapacity) return false;
        PutUtf8(character, out, &length);
    }
    out[length] = '\0';
    return length > 0;
}

bool IsWriteMode(const WCHAR* mode) {
    return mode != nullptr && mode[0] == 'w' && mode[1] == 0;
}

}  // namespace

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
    char utf8Path[kPathCapacity];
    if (path == nullptr || !IsWriteMode(mode) || !PathToUtf8(path, utf8Path)) return nullptr;
    // The owner-only mode applies when the file is created; an existing file is emptied but keeps
    // its permissions.
    int descriptor = ::open(utf8Path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0) return nullptr;
    std::FILE* stream = ::fdopen(descriptor, "w");
    // A successful stream owns the descriptor, and fclose will close it. Without a stream it would
    // leak.
    if (stream == nullptr) ::close(descriptor);
    // Callers hold this pointer as the namespace's own FILE type; fwrite and fclose below cast it
    // back.
    return reinterpret_cast<FILE*>(stream);
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* file) {
    return std::fwrite(data, size, count, reinterpret_cast<std::FILE*>(file));
}

int fclose(FILE* file) {
    return std::fclose(reinterpret_cast<std::FILE*>(file));
}

}  // namespace wince
