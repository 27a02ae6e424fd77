#pragma once
#include <string>

// The program's one exception: a message text, thrown and caught by value.
class OMException {
public:
    explicit OMException(std::string message) : message(std::move(message)) {}

    std::string message;
};
