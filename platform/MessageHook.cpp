/*
 * Keeps one process-wide message hook behind a mutex, so it can be set and read from any thread.
 */
#include "platform/MessageHook.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_hookLock;
MessageHook g_hook;
}  // namespace

void setMessageHook(MessageHook hook) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_hook = std::move(hook);
}

MessageHook messageHook() {
    std::lock_guard<std::mutex> guard(g_hookLock);
    return g_hook;
}

}  // namespace platform
