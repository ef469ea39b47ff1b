#include "narrow_text.h"

#include "wince.h"

bool ConvertToNarrow(const TalwickWideChar* wide, char* narrow, std::size_t capacity) {
    narrow[0] = '\0';
    if (wide == nullptr) return false;
    // Ask for the size first, so that "does not fit" is told apart from a
    // conversion failure, which leaves the empty text.
    int needed =
        wince::WideCharToMultiByte(wince::CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return true;
    if (static_cast<std::size_t>(needed) > capacity) return false;
    int written =
        wince::WideCharToMultiByte(wince::CP_ACP, 0, wide, -1, narrow, needed, nullptr, nullptr);
    // A conversion that fails midway leaves the empty text, never a part.
    narrow[written == needed ? needed - 1 : 0] = '\0';
    return true;
}
