#pragma once
#include <string>

#include "core/OMException.h"

// The settings store's failure; a handler for OMException catches it too.
class SQLException : public OMException {
public:
    explicit SQLException(const std::string& message) : OMException(message) {}
    explicit SQLException(const char* message) : OMException(std::string(message ? message : "")) {}
};
