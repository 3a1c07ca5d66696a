// Reading a fuzz input as a stream of small decisions.  Past the end every
// read yields zeros, so any prefix of an input is itself a valid input and
// the fuzzer can shorten a finding freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzinput {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }

    uint8_t byte()
    {
        return at_ < size_ ? data_[at_++] : 0;
    }

    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }

    int32_t i32()
    {
        const uint32_t u = u32();
        int32_t v;
        std::memcpy(&v, &u, 4);
        return v;
    }

    float f32()
    {
        const uint32_t u = u32();
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    }

    double f64()
    {
        uint64_t u = u32();
        u |= static_cast<uint64_t>(u32()) << 32;
        double v;
        std::memcpy(&v, &u, 8);
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzzinput

// A broken promise of the code under test: abort, so that libFuzzer (or the
// replay driver) stops with the input that showed it.
#define FUZZ_REQUIRE(cond)                                                            \
    do {                                                                              \
        if (!(cond)) {                                                                \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                             \
        }                                                                             \
    } while (0)
