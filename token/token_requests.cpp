// The token requests. Not built yet: the calls refuse.
#include "talwick_blogger_ssl.h"

int32_t TALWICK_CALL GBLOGGERTokenSSL(const TalwickWideChar*, const TalwickWideChar*,
                                      const TalwickWideChar*, const TalwickWideChar*) {
    return TALWICK_ARGUMENT_REFUSED;
}

int32_t TALWICK_CALL GoogleBloggerTokenRefreshSSL(const TalwickWideChar*, const TalwickWideChar*,
                                                  const TalwickWideChar*, const TalwickWideChar*) {
    return TALWICK_ARGUMENT_REFUSED;
}
