#pragma once
#include <functional>
#include <string>

namespace platform {

// Every message box of the program goes through this hook when one is set
// (tests answer boxes with it). It gets the text, the caption and the
// toolkit's style bits and returns the toolkit's answer code.
using MessageHook = std::function<int(const std::string& text, const std::string& caption, long style)>;

void setMessageHook(MessageHook hook);
// The hook, or an empty function when none is set.
MessageHook messageHook();

}  // namespace platform
