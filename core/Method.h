#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/MPData.h"

// A method reached by name: its arguments and, once run, its result.
class Method {
public:
    Method();
    explicit Method(const std::string& name);
    // Same name and argument declarations (MPData declaration copies); the
    // result starts empty.
    Method(const Method& o);
    Method& operator=(const Method& o);
    virtual ~Method();

    std::string getName() const { return name; }
    // Drops the old arguments and makes n empty ones.
    void setArgCount(int n);

    std::string name;
    int32_t argCount = 0;
    std::unique_ptr<MPData[]> args;
    MPData result;
};
