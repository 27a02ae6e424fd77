// Preloaded into the recorder by the end-to-end tests: a slow disk. Each
// fsync or fdatasync of a file whose path holds ZORVIK_TEST_SLOW_SYNC_NAME
// takes ZORVIK_TEST_SLOW_SYNC_MS milliseconds longer; other files are synced
// as the disk takes them.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*SyncCall)(int);

static void slowly(int fd) {
    const char* name = getenv("ZORVIK_TEST_SLOW_SYNC_NAME");
    const char* ms = getenv("ZORVIK_TEST_SLOW_SYNC_MS");
    if (!name || !*name || !ms) return;
    const int saved = errno;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        if (strstr(path, name)) {
            const long wait = atol(ms);
            struct timespec left = {wait / 1000, (wait % 1000) * 1000000L};
            while (nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
        }
    }
    errno = saved;
}

int fsync(int fd) {
    slowly(fd);
    return ((SyncCall)dlsym(RTLD_NEXT, "fsync"))(fd);
}

int fdatasync(int fd) {
    slowly(fd);
    return ((SyncCall)dlsym(RTLD_NEXT, "fdatasync"))(fd);
}
