// Deleting a post. Not built yet: the call refuses.
#include "talwick_blogger_ssl.h"

int32_t TALWICK_CALL GoogleBloggerDeleteEntrySSL(const TalwickWideChar*, const TalwickWideChar*,
                                                 const TalwickWideChar*, const TalwickWideChar*) {
    return TALWICK_ARGUMENT_REFUSED;
}
