/*
 * Implements the byte ring: bytes are written at writePos_ and taken at readPos_, wrapping at
 * capacity_. Equal positions mean empty, so one byte is always kept free. writeToEnd grows through
 * grow, which lays wrapped bytes out flat from the start, while zorvikFromBeginning consumes bytes
 * and peek only copies them.
 */
#include "core/MemStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

MemStream::MemStream() : data_(new char[kDefaultCapacity]), capacity_(kDefaultCapacity) {}

MemStream::~MemStream() { delete[] data_; }

void MemStream::clear() {
    // Only the positions reset; the old bytes remain in storage.
    writePos_ = 0;
    readPos_ = 0;
}

void MemStream::swap(MemStream& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(writePos_, other.writePos_);
    std::swap(capacity_, other.capacity_);
    std::swap(readPos_, other.readPos_);
}

int MemStream::getCount() const {
    if (writePos_ >= readPos_) return writePos_ - readPos_;
    // Wrapped case: capacity 10, readPos_ 8, writePos_ 3 gives 10 - 8 + 3 = 5.
    return capacity_ - readPos_ + writePos_;
}

void MemStream::setSize(int n) {
    if (n < 0) return;
    delete[] data_;
    // A size of 0 leaves data_ null; grow allocates afresh on the next write.
    data_ = n > 0 ? new char[n] : nullptr;
    capacity_ = n;
    writePos_ = 0;
    readPos_ = 0;
}

bool MemStream::writeToEnd(const char* src, int n) {
    if (n < 0) return false;
    if (n == 0) return true;
    const int count = getCount();
    // One byte always stays free, so the held count plus one must fit an int.
    if (int64_t(count) + n + 1 > INT_MAX) return false;
    // ">=" keeps the free byte: capacity 10 holding 7 plus 3 more grows to max(11, 20) = 20.
    if (count + n >= capacity_) {
        // Grow geometrically so that a long recording is not copied on every append.
        int64_t want = std::max<int64_t>(int64_t(count) + n + 1, int64_t(capacity_) * 2);
        grow(int(std::min<int64_t>(want, INT_MAX)));
    }
    if (writePos_ + n <= capacity_) {
        std::memcpy(data_ + writePos_, src, size_t(n));
        writePos_ += n;
    } else {
        // The write splits at the end of storage, and the rest continues from index 0.
        const int first = capacity_ - writePos_;
        std::memcpy(data_ + writePos_, src, size_t(first));
        std::memcpy(data_, src + first, size_t(n - first));
        writePos_ = n - first;
    }
    return true;
}

void MemStream::zorvikFromBeginning(char* dst, int n) {
    if (n <= 0) return;
    const int count = getCount();
    // All of dst is zeroed first, then the held bytes overwrite its front.
    if (n > count) {
        std::memset(dst, 0, size_t(n));
        n = count;
    }
    if (n == 0) return;
    if (readPos_ + n <= capacity_) {
        std::memcpy(dst, data_ + readPos_, size_t(n));
        readPos_ += n;
    } else {
        const int first = capacity_ - readPos_;
        std::memcpy(dst, data_ + readPos_, size_t(first));
        std::memcpy(dst + first, data_, size_t(n - first));
        readPos_ = n - first;
    }
}

int MemStream::peek(char* dst, int from, int n) const {
    const int count = getCount();
    if (from < 0 || n <= 0 || from >= count) return 0;
    n = std::min(n, count - from);
    int start = readPos_ + from;
    // A start past the end wraps to the front of storage.
    if (start >= capacity_) start -= capacity_;
    const int first = std::min(n, capacity_ - start);
    std::memcpy(dst, data_ + start, size_t(first));
    if (first < n) std::memcpy(dst + first, data_, size_t(n - first));
    return n;
}

void MemStream::grow(int n) {
    if (!data_) {
        data_ = new char[n];
        capacity_ = n;
        writePos_ = 0;
        readPos_ = 0;
        return;
    }
    char* fresh = new char[n];
    const int count = getCount();
    if (readPos_ <= writePos_) {
        // When unwrapped, bytes keep their offsets, so readPos_ and writePos_ stay valid in the
        // new storage.
        std::memcpy(fresh, data_, size_t(std::min(capacity_, n)));
    } else {
        // peek still reads the old data_ and capacity_, which are replaced only afterwards; the
        // held bytes move to the front.
        peek(fresh, 0, count);
        readPos_ = 0;
        writePos_ = count;
    }
    delete[] data_;
    data_ = fresh;
    capacity_ = n;
}
