#pragma once
#include <cstdint>
#include <cstring>

// A counted array filled by the list parsers of ParseHelper.
template <typename T>
class CountedArray {
public:
    CountedArray() = default;
    ~CountedArray() { delete[] data; }
    CountedArray(const CountedArray& o) { assign(o.data, o.count); }
    CountedArray& operator=(const CountedArray& o) {
        if (this != &o) assign(o.data, o.count);
        return *this;
    }

    // Replaces the contents with n values copied from src.
    void assign(const T* src, int n) {
        T* fresh = n > 0 ? new T[n] : nullptr;
        if (n > 0) std::memcpy(fresh, src, sizeof(T) * size_t(n));
        delete[] data;
        data = fresh;
        count = n > 0 ? n : 0;
    }

    T* data = nullptr;
    int32_t count = 0;
};

using IntArray = CountedArray<int32_t>;
using FloatArray = CountedArray<float>;
