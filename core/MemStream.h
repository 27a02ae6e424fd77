#pragma once
#include <cstdint>

// A growable byte ring buffer: append at the end, take from the front.
// It has no lock of its own; a buffer shared between threads is guarded by
// its owner around every call.
class MemStream {
public:
    static constexpr int kDefaultCapacity = 1000000;

    MemStream();
    ~MemStream();
    MemStream(const MemStream&) = delete;
    MemStream& operator=(const MemStream&) = delete;

    // Drops every held byte; the storage stays.
    void clear();
    // Exchanges the held bytes (and storage) with other.
    void swap(MemStream& other) noexcept;
    int getCount() const;
    int getCapacity() const { return capacity_; }

    // New storage of n bytes; held bytes are dropped. Negative n is refused.
    void setSize(int n);

    // Appends n bytes, growing when needed. Returns false (and appends
    // nothing) when n is negative or the held count would not fit an int.
    bool writeToEnd(const char* src, int n);

    // Takes n bytes from the front into dst. When fewer are held, dst gets
    // what is held followed by zero bytes and the buffer is left empty.
    void zorvikFromBeginning(char* dst, int n);

    // Copies up to n held bytes from offset `from` (counted from the front)
    // without taking them; returns the number copied.
    int peek(char* dst, int from, int n) const;

private:
    void grow(int n);

    char* data_ = nullptr;
    int writePos_ = 0;
    int capacity_ = 0;
    int readPos_ = 0;
};
