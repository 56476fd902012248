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
// What is computed is fixed to the last bit; how is free. The kernel fuses taking the planes
// apart into the first horizontal pass and writing them back into the last vertical pass,
// walks each plane in tiles whose intermediate rows stay in cache, and gives the same integers
// for every team size, tiling and vector unit.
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

// Windows up to this many samples keep their running sums in 32 bits; longer ones in 64.
constexpr int64_t kMaxNarrowWindow = 65537;

// How a call walks its planes; every choice gives the same result.
//  - Fused: each worker slides down its tiles, keeping the last 2 ry + 2 horizontal results
//    of a tile in a small ring, so that the intermediate rows never leave the cache. The
//    first iteration reads `input` and writes `output`; later ones work on `output` in place
//    when the rings of whole plane rows fit, and otherwise alternate with a plane buffer.
//  - TwoPass: all horizontal results of an iteration into one buffer, then the vertical pass
//    over column strips; for vertical windows too tall for a ring.
//  - Automatic: Fused where its rings fit the cache and the halo rows cost little.
enum class Schedule { Automatic, Fused, TwoPass };

// Fused, after the first iteration: in place on `output` (Always), with a plane buffer
// (Never), or in place where the rings fit and the halo rows cost little (Automatic).
enum class InPlace { Automatic, Always, Never };

struct Options {
    Isa isa = bestIsa();
    Schedule schedule = Schedule::Automatic;
    InPlace inPlace = InPlace::Automatic;
    int32_t tileWidth = 0;  // plane columns per tile; 0 chooses by the cache size
    int32_t teamSize = 0;   // 0: the runtime's default team (fewer workers for a small call)
};

// kPlanes holds the selected planes between iterations (or, in the two-pass schedule, the
// horizontal results); kWorkers each worker's rings, sums and row buffers; kSnapshot the
// region's input when input and output are the same memory.
enum Buffer : int { kPlanes, kWorkers, kSnapshot, kBufferCount };

struct PlaneShape {
    int64_t width;   // plane columns
    int64_t height;  // plane rows
    bool smoothed;
    int64_t offset;  // first sample of the plane in the plane buffer
};

// A worker's scratch for one way of walking: per plane of a row parity a ring of `ringRows`
// horizontal results and `tailRows` more, `tileWidth` column sums and one output row; and the
// gathered input rows, `chunk` columns at a time.
struct WorkerLayout {
    int64_t tileWidth = 0;
    int64_t ringRows = 0;
    int64_t tailRows = 0;
    int64_t chunk = 0;
};

// Everything a call decides before it starts: plane shapes, windows, tiling, team and the
// sizes of its scratch buffers. Made on the calling thread; run() only reads it.
struct Plan {
    Params params{};
    PlaneShape planes[4]{};  // index px + 2 py
    int64_t rx = 0;
    int64_t ry = 0;
    int64_t lengthX = 1;
    int64_t lengthY = 1;
    bool anySmoothed = false;
    bool aliased = false;  // input and output are the same memory
    Schedule schedule = Schedule::Fused;
    bool inPlace = false;  // Fused: iterations after the first work on `output` in place
    Isa isa = Isa::Portable;
    int team = 1;
    WorkerLayout tiles;         // Fused stripes or TwoPass strips
    WorkerLayout inPlaceTiles;  // whole plane rows, when inPlace
    int64_t workerBytes = 0;    // scratch per worker, a multiple of 64
    uint64_t bufferBytes[kBufferCount]{};
};

// Requires smoothsAnything(), regionInsideFrame() and kernelSizesHaveMeaning().
Plan makePlan(const Params& params, bool aliased, const Options& options = {});

// buffers[k] holds at least plan.bufferBytes[k] bytes (any pointer when that is 0). `input`
// and `output` hold frameLength() samples each and are either disjoint or the same memory
// (plan.aliased).
void run(const Plan& plan, const uint16_t* input, uint16_t* output, void* const buffers[kBufferCount]);

// The whole method when nothing is smoothed: copies frameLength() samples (none when input
// and output are the same memory) on a team of `teamSize` threads (0: the default team).
void copyFrame(const uint16_t* input, uint16_t* output, int64_t samples, int teamSize = 0);

// The whole method with scratch from the heap, for callers outside the JNI layer. Requires
// kernelSizesHaveMeaning() and, when smoothsAnything(), regionInsideFrame(). Returns false,
// leaving `output` unspecified, when the scratch memory cannot be had.
bool boxBlur(const Params& params, const uint16_t* input, uint16_t* output, const Options& options = {});

}  // namespace lmv::boxblur
