// Private to the output-file library: the directories a batch of commits
// flushes at its end.
#pragma once

#include "outputFile.h"

#include <cstddef>

namespace outputfile {

// Keeps the directories of committed outputs for the batch's end, each
// once; one the batch cannot keep open is flushed now.  0, or -1 with
// message filled when that flush fails.
int keepForBatch(outputFileBatch* batch, outputFile* const* outs, size_t count, char* message, size_t messageSize);

}  // namespace outputfile
