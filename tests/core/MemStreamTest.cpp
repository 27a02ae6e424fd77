/*
 * Checks MemStream as a byte queue kept in a ring, with writeToEnd appending at the back,
 * zorvikFromBeginning taking from the front and peek reading at an offset without taking. A seeded
 * random run compares every step with a std::deque, and fixed cases cover several situations: a
 * take longer than the held bytes, which is padded with zero bytes; growth while the held bytes
 * wrap past the array end; a write ending exactly at the array end; and sizes that are refused.
 * Throughout, the count must stay strictly below the capacity, so a buffer that would become full
 * grows first. The file also checks that OMException copies keep their text and that IntArray
 * copies own their data.
 */
#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <random>
#include <vector>

#include "core/IntArray.h"
#include "core/MemStream.h"
#include "core/OMException.h"

namespace {

std::vector<char> take(MemStream& m, int n) {
    // Prefilled with 'X' so that a byte the stream fails to write stands out instead of passing as
    // a zero.
    std::vector<char> out(size_t(n), 'X');
    m.zorvikFromBeginning(out.data(), n);
    return out;
}

void put(MemStream& m, const std::string& s) { ASSERT_TRUE(m.writeToEnd(s.data(), int(s.size()))); }

}  // namespace

TEST(MemStream, RandomAppendsAndTakesMatchAQueue) {
    std::mt19937 rng(12345);
    for (int capacity : {1, 7, 64, 1000}) {
        MemStream m;
        m.setSize(capacity);
        std::deque<char> model;
        // Every appended byte is the next value of a running counter, so a lost, repeated or
        // reordered byte breaks the match with the model.
        char next = 0;
        for (int step = 0; step < 5000; ++step) {
            if (rng() % 2) {
                int n = int(rng() % 50);
                std::vector<char> bytes{}; bytes.resize(size_t(n));
                for (char& b : bytes) b = next++;
                ASSERT_TRUE(m.writeToEnd(bytes.data(), n));
                model.insert(model.end(), bytes.begin(), bytes.end());
            } else {
                int n = int(rng() % 60);
                auto got = take(m, n);
                for (int i = 0; i < n; ++i) {
                    // Once the model is empty the stream must give zero bytes, the same padding
                    // checked in the short-take test.
                    char want = 0;
                    if (!model.empty()) {
                        want = model.front();
                        model.pop_front();
                    }
                    ASSERT_EQ(got[size_t(i)], want) << "capacity " << capacity << " step " << step;
                }
            }
            ASSERT_EQ(m.getCount(), int(model.size()));
            // Strictly below: with capacity 1 even a one-byte append must grow the buffer first.
            ASSERT_LT(m.getCount(), m.getCapacity());
        }
    }
}

TEST(MemStream, ShortTakeIsPaddedWithZerosAndEmpties) {
    MemStream m;
    put(m, "abc");
    auto got = take(m, 8);
    EXPECT_EQ(std::string(got.data(), 8), std::string("abc\0\0\0\0\0", 8));
    EXPECT_EQ(m.getCount(), 0);
    got = take(m, 4);
    EXPECT_EQ(std::string(got.data(), 4), std::string(4, '\0'));
    EXPECT_EQ(m.getCount(), 0);
}

TEST(MemStream, FillingTheCapacityGrowsFirst) {
    MemStream m;
    m.setSize(10);
    put(m, "0123456789");
    EXPECT_EQ(m.getCount(), 10);
    // Ten bytes in a capacity of ten would leave no free slot, so the stream must already have
    // grown.
    EXPECT_GT(m.getCapacity(), 10);
    auto got = take(m, 10);
    EXPECT_EQ(std::string(got.data(), 10), "0123456789");
}

TEST(MemStream, GrowKeepsWrappedBytesInOrder) {
    MemStream m;
    m.setSize(10);
    put(m, "abcdefgh");
    take(m, 6);          // read position 6
    // Taking six of "abcdefgh" leaves "gh" at positions 6 and 7; "ijklm" fills 8 and 9 and then
    // wraps to 0 through 2, so 7 bytes are held and 3 slots are free.
    put(m, "ijklm");     // wraps: held "ghijklm"
    // Eight bytes exceed the 3 free slots, so the stream grows while its contents wrap, and the
    // order must still come out as "gh" first.
    put(m, "NOPQRSTU");  // grows while wrapped
    auto got = take(m, m.getCount());
    EXPECT_EQ(std::string(got.begin(), got.end()), "ghijklmNOPQRSTU");
}

TEST(MemStream, WriteEndingAtTheArrayEndContinuesAtItsStart) {
    MemStream m;
    m.setSize(10);
    put(m, "abcd");
    take(m, 4);
    // The read position is 4, so six bytes fill positions 4 through 9 and the write position
    // reaches 10, which must become 0.
    put(m, "efghij");  // ends exactly at position 10
    EXPECT_EQ(m.getCount(), 6);
    put(m, "kl");  // wraps to the start
    // 6 + 2 = 8 bytes in a capacity of 10 still leaves room, so no growth happens.
    EXPECT_EQ(m.getCapacity(), 10);
    auto got = take(m, 8);
    EXPECT_EQ(std::string(got.begin(), got.end()), "efghijkl");
}

TEST(MemStream, SetSizeZeroThenAppendAllocates) {
    MemStream m;
    m.setSize(0);
    EXPECT_EQ(m.getCount(), 0);
    put(m, "hello");
    EXPECT_EQ(m.getCount(), 5);
    EXPECT_GE(m.getCapacity(), 6);
    auto got = take(m, 5);
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
}

TEST(MemStream, ClearAndSetSizeDropHeldBytes) {
    MemStream m;
    put(m, "abc");
    m.clear();
    EXPECT_EQ(m.getCount(), 0);
    put(m, "de");
    m.setSize(100);
    EXPECT_EQ(m.getCount(), 0);
    EXPECT_EQ(m.getCapacity(), 100);
}

TEST(MemStream, GrowthIsGeometric) {
    MemStream m;
    m.setSize(16);
    std::vector<char> chunk(100, 'x');
    int grows = 0, last = m.getCapacity();
    for (int i = 0; i < 10000; ++i) {
        m.writeToEnd(chunk.data(), 100);
        if (m.getCapacity() != last) {
            ++grows;
            last = m.getCapacity();
        }
    }
    EXPECT_EQ(m.getCount(), 1000000);
    // A capacity that doubles from 16 passes one million after 17 growths, while growing by a
    // fixed 100 bytes would take thousands.
    EXPECT_LT(grows, 20);
}

TEST(MemStream, RefusesNegativeAndOverflowingSizes) {
    MemStream m;
    put(m, "ab");
    EXPECT_FALSE(m.writeToEnd("x", -1));
    // INT_MAX added to the two held bytes would overflow an int; both refused writes must leave
    // the count at 2.
    EXPECT_FALSE(m.writeToEnd("x", INT_MAX));
    EXPECT_EQ(m.getCount(), 2);
}

TEST(MemStream, PeekReadsWithoutTaking) {
    MemStream m;
    m.setSize(8);
    put(m, "abcdef");
    take(m, 4);
    // Capacity 8: after taking four of "abcdef", "ef" sits at 4 and 5, and "ghi" goes to 6, 7 and
    // then 0.
    put(m, "ghi");  // wraps: held "efghi"
    char buf[8] = {};
    // peek returns how many bytes it copied: from offset 0 it copies all 5 held bytes even though
    // 8 were asked for; from offset 3 it copies "hi"; at offset 5, the end, it copies 0.
    EXPECT_EQ(m.peek(buf, 0, 8), 5);
    EXPECT_EQ(std::string(buf, 5), "efghi");
    EXPECT_EQ(m.peek(buf, 3, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "hi");
    EXPECT_EQ(m.peek(buf, 5, 1), 0);
    EXPECT_EQ(m.getCount(), 5);
}

TEST(OMException, CopyKeepsTheText) {
    OMException e("can't open x");
    OMException copy = e;
    EXPECT_EQ(copy.message, "can't open x");
    try {
        throw copy;
    } catch (OMException caught) {
        EXPECT_EQ(caught.message, "can't open x");
    }
}

TEST(IntArray, StartsEmptyAndCopiesDeeply) {
    IntArray a;
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.data, nullptr);
    int v[] = {1, 2};
    a.assign(v, 2);
    IntArray b = a;
    // Writing through the copy must not change the original, so each IntArray owns its own array.
    b.data[0] = 9;
    EXPECT_EQ(a.data[0], 1);
}
