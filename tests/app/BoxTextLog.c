// Preloaded into the recorder by the end-to-end tests: the text of every
// message box the toolkit makes is appended, followed by a zero byte, to the
// file named by ZORVIK_TEST_BOX_LOG, so that a test can read what a box says.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

typedef void* (*MessageDialogNew)(void*, int, int, int, const char*, ...);

void* gtk_message_dialog_new(void* parent, int flags, int type, int buttons, const char* format, ...) {
    static char text[8192];
    text[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    const char* log = getenv("ZORVIK_TEST_BOX_LOG");
    if (log) {
        FILE* f = fopen(log, "ab");
        if (f) {
            fputs(text, f);
            fputc('\0', f);
            fclose(f);
        }
    }
    MessageDialogNew real = (MessageDialogNew)dlsym(RTLD_NEXT, "gtk_message_dialog_new");
    return real(parent, flags, type, buttons, format ? "%s" : NULL, text);
}
