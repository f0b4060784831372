/* The examples' one helper: a whole file read into memory, as a program would before
 * lantern_open (which copies the bytes, so the caller frees them after). */
#ifndef LANTERN_EXAMPLES_READ_FILE_H
#define LANTERN_EXAMPLES_READ_FILE_H

#include <stdio.h>
#include <stdlib.h>

/* The file's bytes (free them), with their count in *size; NULL when it cannot be read. */
static unsigned char *read_file(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) return NULL;
    size_t capacity = 1 << 20, used = 0;
    unsigned char *bytes = malloc(capacity);
    while (bytes != NULL) {
        used += fread(bytes + used, 1, capacity - used, file);
        if (used < capacity) break;
        unsigned char *larger = realloc(bytes, capacity * 2);
        if (larger == NULL) free(bytes);
        bytes = larger;
        capacity *= 2;
    }
    if (bytes != NULL && ferror(file)) {
        free(bytes);
        bytes = NULL;
    }
    fclose(file);
    *size = used;
    return bytes;
}

#endif
