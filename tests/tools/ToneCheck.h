#pragma once
// What a recorded tone shows: its pitch in each quarter second (from its
// rising zero crossings, placed between the samples), the runs of zeros in
// it, and the places where it does not go on as the sine it is (a skip, a
// repeat, a cut), as a sine's next sample follows from the two before it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace tonecheck {

struct Report {
    std::vector<double> quarterHz;  // the pitch of each quarter second (0: no tone)
    double worstOff = 0;            // the largest |pitch / tone - 1| of a quarter second
    double worstAtS = 0;            // where that quarter begins (s after from)
    int holes = 0;                  // runs of two zeros or more
    size_t zeros = 0;               // the samples in them
    int breaks = 0;                 // places where the sine does not go on (10 ms apart or more)
    std::string where;              // where the first holes and breaks are (s after from)
    std::vector<double> faultsAtS;  // where every hole and break is (s after from)
};

// One channel x at rate, holding a tone of hz, checked over [from, to).
// tolerance: how far a sample may stand from the continuation of the two
// before it (for the noise of the chain it went through).
inline Report check(const std::vector<double>& x, int rate, double hz, size_t from, size_t to, double tolerance) {
    Report r;
    to = std::min(to, x.size());
    if (from + 2 >= to) return r;
    const size_t quarter = size_t(rate) / 4;
    for (size_t at = from; at + quarter <= to; at += quarter) {
        double first = -1, last = -1;
        int crossings = 0;
        for (size_t i = at + 1; i < at + quarter; ++i) {
            if (!(x[i - 1] < 0 && x[i] >= 0)) continue;
            const double t = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
        const double f = crossings >= 3 ? double(crossings - 1) / (last - first) * rate : 0;
        r.quarterHz.push_back(f);
        const double off = std::fabs(f / hz - 1);
        if (off > r.worstOff) {
            r.worstOff = off;
            r.worstAtS = double(at - from) / rate;
        }
    }
    const double c = 2 * std::cos(2 * M_PI * hz / rate);
    size_t lastFault = 0;
    bool faulted = false;
    auto note = [&](const char* what, size_t i) {
        r.faultsAtS.push_back(double(i - from) / rate);
        if (r.where.size() < 160) r.where += std::string(" ") + what + "@" + std::to_string(double(i - from) / rate);
    };
    for (size_t i = from + 2; i < to; ++i) {
        const double a = x[i - 2], b = x[i - 1], v = x[i];
        const bool zeros = v == 0 && b == 0;
        if (zeros) {
            ++r.zeros;
            if (a != 0) {
                ++r.holes;
                ++r.zeros;
                note("hole", i - 1);
            }
            continue;
        }
        if (std::fabs(v - (c * b - a)) <= tolerance || a == 0 || b == 0) continue;
        if (!faulted || i > lastFault + size_t(rate) / 100) {
            ++r.breaks;
            note("break", i);
        }
        faulted = true;
        lastFault = i;
    }
    return r;
}

}  // namespace tonecheck
