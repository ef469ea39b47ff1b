/* A small host program: publishes one post with GoogleBloggerPostSSL and
 * shows the result code and the response file.
 *
 * Usage: post_demo BLOG_ID TITLE CONTENT RESPONSE_FILE
 * The access token is read from the environment variable
 * TALWICK_ACCESS_TOKEN, so that it never shows on a command line. Arguments
 * are taken as ASCII. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "talwick_blogger_ssl.h"

#define MAX_TEXT 1024

static int Widen(const char* text, TalwickWideChar* wide) {
    size_t i;
    size_t length = strlen(text);
    if (length >= MAX_TEXT) return 0;
    for (i = 0; i <= length; ++i) wide[i] = (TalwickWideChar)(unsigned char)text[i];
    return 1;
}

static void ShowFile(const char* path) {
    char chunk[512];
    size_t count;
    FILE* file = fopen(path, "rb");
    if (file == NULL) return;
    while ((count = fread(chunk, 1, sizeof chunk, file)) > 0) fwrite(chunk, 1, count, stdout);
    fclose(file);
}

int main(int argc, char** argv) {
    static TalwickWideChar token[MAX_TEXT], blogId[MAX_TEXT], title[MAX_TEXT], content[MAX_TEXT],
        path[MAX_TEXT];
    const char* accessToken = getenv("TALWICK_ACCESS_TOKEN");
    int32_t result;
    if (argc != 5) {
        fprintf(stderr, "usage: %s BLOG_ID TITLE CONTENT RESPONSE_FILE\n", argv[0]);
        return 2;
    }
    if (accessToken == NULL) accessToken = "";
    if (!Widen(accessToken, token) || !Widen(argv[1], blogId) || !Widen(argv[2], title) ||
        !Widen(argv[3], content) || !Widen(argv[4], path)) {
        fprintf(stderr, "an argument is too long\n");
        return 2;
    }
    result = GoogleBloggerPostSSL(token, blogId, title, content, path);
    printf("result code: %d\n", (int)result);
    if (result == TALWICK_EXCHANGE_DONE) {
        printf("response file %s:\n", argv[4]);
        ShowFile(argv[4]);
        printf("\n");
    }
    return result == TALWICK_EXCHANGE_DONE ? 0 : 1;
}
