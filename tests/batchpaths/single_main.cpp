// The corpus through single calls (the forwarding stand-in), written to the
// file named by the first argument for batch_paths_test to compare.
#include "corpus.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    if (corpus::pixelBatchOffered() || corpus::weightBatchOffered()) {
        std::fprintf(stderr, "%s: a batch table is linked, so this is not the single-call path\n", argv[0]);
        return 1;
    }
    try {
        corpus::write(corpus::run(), argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
