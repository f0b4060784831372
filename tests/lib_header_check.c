/* The library's header on its own, compiled as C11 and as C++ by the tests. */
#include <lantern/lantern.h>

int lantern_header_check(void);
int lantern_header_check(void) {
    lantern_position position;
    lantern_error error;
    position.bar = 1;
    error.code = LANTERN_OK;
    return position.bar + error.code + LANTERN_VERSION_MAJOR;
}
