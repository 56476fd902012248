// Bayer box blur: a repeated separable box filter over a region of a 16-bit colour-filter
// frame, each colour plane smoothed by itself, in integer arithmetic.
//
// The region is taken apart into four planes, one per plane offset (px, py): the samples at
// region-relative columns px + 2i and rows py + 2j. A plane is smoothed when its colour class
// ((regionX + px) mod 2) + ((regionY + py) mod 2) is below `colourClasses` and it is not empty.
// One iteration on a plane replaces each sample by the truncated mean of the Lx = 2 rx + 1
// plane samples around it in its row (rx = kernelWidth / 2), edge samples repeated past the
// plane border, and then does the same along each column with Ly = 2 ry + 1. `output` holds a
// copy of `input` (the first width * height samples) with the smoothed planes written back.
//
// What is computed is fixed to the last bit; how is free. A call is a sequence of parallel
// passes: the copy of what the blur leaves alone, then per iteration a pass in which each chunk
// (a strip of plane columns over a band of plane rows) slides down its rows, computing each
// horizontal result row once into a small ring that stays in the worker's cache and each output
// row from running column sums; iterations after the first work in place and add a short pass
// for the edges of the chunks. The integers are the same for every team size, chunk shape and
// vector unit.
//
// The shape of every operation of the library: teamFor() sizes the team, scratchBytes() says
// how much scratch memory a call on that team needs, as one block, and run() carves the block
// itself.
//
// The plain definition, in the plainest scalar code, is tests/reference/box_blur_reference.cpp: the
// yardstick that the tests and benchmarks compare every tier's kernels with, bit for bit.
#pragma once

#include <cstdint>

#include "common/cpu_features.hpp"

namespace lmv::boxblur {

struct Params {
    int32_t width;
    int32_t height;
    int32_t kernelWidth;
    int32_t kernelHeight;
    int32_t regionX;
    int32_t regionY;
    int32_t regionWidth;
    int32_t regionHeight;
    int32_t colourClasses;
    int32_t iterations;
};

// The samples of `input` copied into `output`: width * height as a true product, 0 when it is
// negative. A result above 2^31 - 1 means that no Java array can hold the frame.
int64_t frameLength(int32_t width, int32_t height);

// Whether the call smooths at all: colourClasses, regionWidth, regionHeight and iterations all
// at least 1. Otherwise `output` is the copy and nothing else of the call is looked at.
bool smoothsAnything(const Params& params);

// The region lies inside the width x height frame (computed without overflow).
bool regionInsideFrame(const Params& params);

// Kernel sizes of -1 and above have a meaning (-1 .. 1 give a window of one sample).
bool kernelSizesHaveMeaning(const Params& params);

// A call: its parameters and its frames. `input` and `output` hold frameLength() samples each
// and are either disjoint or the same memory.
struct Problem {
    const uint16_t* input;
    uint16_t* output;
    Params params;
};

// What each chunk of a pass reads and writes of the memory that chunks share (`input`, `output`,
// the region's copy, the held-back edges), for the tests: within one pass no chunk may write
// what another reads or writes, which a data race detector cannot always see (a read that a
// vector kernel makes and then masks off changes no result). Reads are given as the row kernels
// may make them (RowKernels::gather). Called from the pass's threads at once; passBegins() and
// passEnds() from the calling thread, around each parallel pass of a call.
class Footprints {
public:
    virtual ~Footprints() = default;
    virtual void passBegins() = 0;
    virtual void reads(int64_t chunk, const uint16_t* begin, const uint16_t* end) = 0;
    virtual void writes(int64_t chunk, const uint16_t* begin, const uint16_t* end) = 0;
    virtual void passEnds() = 0;
};

// How a call is carried out; every choice gives the same result, as does the kernels' tier that
// run() takes. Tests and benchmarks set these; a call from Java takes the defaults.
struct Options {
    int team = 0;            // threads of the blur passes; 0: teamFor(problem.params)
    int32_t stripWidth = 0;  // plane columns per chunk; 0 chooses by the cache and the team
    int32_t bandHeight = 0;  // plane rows per chunk; 0 chooses by the team
    Footprints* footprints = nullptr;  // tests: told what the tiles of each pass read and write
};

// The team for a call, from the work of one pass: the passes of a call run one after another,
// so however many iterations there are, a team larger than one pass can use only waits.
int teamFor(const Params& params);

// The scratch memory of a call on `team` threads (at least 1), in bytes: one block, which
// run() carves into 64-byte aligned parts (each worker's rings and sums; the tile edges that
// in-place iterations hold back; a copy of the region when `input` is `output`). 0 when
// nothing is smoothed. The preconditions are those of run().
uint64_t scratchBytes(const Problem& problem, int team);
uint64_t scratchBytes(const Problem& problem, const Options& options);

// The whole method. When smoothsAnything(), requires kernelSizesHaveMeaning() and
// regionInsideFrame(). `scratch` is 64-byte aligned and holds scratchBytes() bytes for the same
// problem and team (any pointer when that is 0). Never fails.
// `isa` is the tier of the row kernels.
void run(const Problem& problem, int team, void* scratch, Isa isa = bestIsa());
void run(const Problem& problem, const Options& options, void* scratch, Isa isa = bestIsa());

// run() with scratch from the heap, for callers outside the JNI layer. Returns false, leaving
// `output` unspecified, when the scratch memory cannot be had.
bool boxBlur(const Params& params, const uint16_t* input, uint16_t* output, const Options& options = {},
             Isa isa = bestIsa());

}  // namespace lmv::boxblur
