/*
 * Copies a Method by its name and by each argument through MPData's copy assignment, never by its
 * result; setArgCount replaces the arguments with new default records.
 */
#include "core/Method.h"

Method::Method() = default;

Method::Method(const std::string& name) : name(name) {}

Method::Method(const Method& o) : name(o.name) {
    if (o.argCount > 0) {
        args = std::make_unique<MPData[]>(size_t(o.argCount));
        for (int i = 0; i < o.argCount; ++i) args[size_t(i)] = o.args[size_t(i)];
        argCount = o.argCount;
    }
}

Method& Method::operator=(const Method& o) {
    if (this != &o) {
        // The copy is made first, so a throw leaves this Method untouched.
        Method copy(o);
        name = std::move(copy.name);
        args = std::move(copy.args);
        argCount = copy.argCount;
        result = MPData();
    }
    return *this;
}

Method::~Method() = default;

void Method::setArgCount(int n) {
    args.reset();
    argCount = 0;
    if (n > 0) {
        args = std::make_unique<MPData[]>(size_t(n));
        argCount = n;
    }
}
