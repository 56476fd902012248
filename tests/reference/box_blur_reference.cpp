/*
 * Applies a repeated box mean to a region split into four interleaved planes, one per row and
 * column parity. boxBlur copies the frame, extracts the planes, smooths the selected ones and
 * writes all four back. The passes share one scratch buffer: horizontalPass fills it from the
 * plane and verticalPass reads it back into the plane, so they must run in that order. Both start
 * from firstWindowSum and then slide the window one sample at a time.
 */
#include "reference/box_blur_reference.hpp"

#include <vector>

namespace lmv::reference {
namespace {

// Needs a count of at least 1. For count 5, index -2 becomes 0 and index 7 becomes 4.
int64_t clampIndex(int64_t k, int64_t count) { return k < 0 ? 0 : (k > count - 1 ? count - 1 : k); }

// The window sum at position 0 of a run of `count` samples (stride `stride`), over positions
// -r .. r with the edge samples standing in past both ends. The repeated edge terms are
// counted rather than added one by one, so that a window of 2^31 - 1 samples costs no more
// than the run itself.
uint64_t firstWindowSum(const uint16_t* run, int64_t stride, int64_t count, int64_t r)
{
    uint64_t sum = uint64_t(r) * run[0];  // positions -r .. -1
    for (int64_t k = 0; k <= r && k < count; ++k) sum += run[k * stride];
    // With count = 3 and r = 5, five copies of the first sample, the three samples themselves and
    // three copies of the last make 2 * 5 + 1 = 11 terms, the divisor the passes use.
    if (r > count - 1) sum += uint64_t(r - (count - 1)) * run[(count - 1) * stride];
    return sum;
}

// Samples are stored row by row without padding, so the row stride equals width.
struct Plane {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint16_t> samples;
};

// Plane into scratch, row by row.
void horizontalPass(const Plane& plane, std::vector<uint16_t>& scratch, int64_t rx)
{
    const int64_t pw = plane.width;
    const uint64_t length = uint64_t(2 * rx + 1);
    for (int64_t j = 0; j < plane.height; ++j) {
        const uint16_t* p = plane.samples.data() + j * pw;
        uint16_t* out = scratch.data() + j * pw;
        uint64_t sum = firstWindowSum(p, 1, pw, rx);
        out[0] = static_cast<uint16_t>(sum / length);
        for (int64_t i = 1; i < pw; ++i) {
            // Clamping both indices repeats the edge samples. With rx = 2, moving to i = 1 drops
            // index -2, read as p[0], and adds p[3]. The dropped sample is already part of the
            // sum, so the unsigned subtraction cannot wrap.
            sum = sum - p[i - 1 - rx > 0 ? i - 1 - rx : 0] + p[i + rx < pw - 1 ? i + rx : pw - 1];
            out[i] = static_cast<uint16_t>(sum / length);
        }
    }
}

// Scratch into plane, in strips of 32 columns with one running sum per column of the strip.
void verticalPass(const std::vector<uint16_t>& scratch, Plane& plane, int64_t ry)
{
    constexpr int64_t kStrip = 32;
    const int64_t pw = plane.width;
    const int64_t ph = plane.height;
    const uint64_t length = uint64_t(2 * ry + 1);
    // Each column has its own running sum, so the strip width affects only the order of memory
    // access, not the result.
    for (int64_t c0 = 0; c0 < pw; c0 += kStrip) {
        const int64_t c1 = c0 + kStrip < pw ? c0 + kStrip : pw;
        uint64_t sums[kStrip] = {};
        for (int64_t c = c0; c < c1; ++c) {
            sums[c - c0] = firstWindowSum(scratch.data() + c, pw, ph, ry);
            // Row 0 is written here because the sliding loop starts at row 1. Overwriting the
            // plane is harmless to later rows, since the sums read only scratch.
            plane.samples[c] = static_cast<uint16_t>(sums[c - c0] / length);
        }
        for (int64_t j = 1; j < ph; ++j) {
            const uint16_t* leaving = scratch.data() + clampIndex(j - 1 - ry, ph) * pw;
            const uint16_t* entering = scratch.data() + clampIndex(j + ry, ph) * pw;
            for (int64_t c = c0; c < c1; ++c) {
                uint64_t& sum = sums[c - c0];
                sum = sum - leaving[c] + entering[c];
                plane.samples[j * pw + c] = static_cast<uint16_t>(sum / length);
            }
        }
    }
}

}  // namespace

void boxBlur(const uint16_t* input, uint16_t* output, int32_t width, int32_t height, int32_t kernelWidth,
             int32_t kernelHeight, int32_t regionX, int32_t regionY, int32_t regionWidth, int32_t regionHeight,
             int32_t colourClasses, int32_t iterations)
{
    const int64_t count = int64_t{width} * height;
    // The full copy supplies every sample outside the region, and the whole result when the
    // parameters leave nothing to blur.
    for (int64_t k = 0; k < count; ++k) output[k] = input[k];
    if (colourClasses < 1 || regionHeight < 1 || regionWidth < 1 || iterations < 1) return;

    // Halving makes an even size act as the next odd one: a kernel width of 4 gives rx = 2 and a
    // window of 5.
    const int64_t rx = kernelWidth / 2;
    const int64_t ry = kernelHeight / 2;
    Plane planes[4];
    bool smoothed[4];
    for (int k = 0; k < 4; ++k) {
        const int px = k & 1;
        const int py = k >> 1;
        Plane& plane = planes[k];
        // Even offsets get the extra column of an odd width: a region 5 wide splits into planes of
        // 3 and 2 columns.
        plane.width = px == 0 ? (int64_t{regionWidth} + 1) / 2 : regionWidth / 2;
        plane.height = py == 0 ? (int64_t{regionHeight} + 1) / 2 : regionHeight / 2;
        plane.samples.resize(std::size_t(plane.width * plane.height));
        for (int64_t j = 0; j < plane.height; ++j)
            for (int64_t i = 0; i < plane.width; ++i)
                plane.samples[std::size_t(j * plane.width + i)] =
                    input[(regionY + py + 2 * j) * int64_t{width} + regionX + px + 2 * i];
        // Counts the odd frame coordinates, 0 to 2, so an odd region origin changes which plane
        // has which class. With colourClasses = 1 only even/even samples are smoothed, 2 adds the
        // mixed ones, and 3 or more takes all.
        const int colourClass = ((regionX + px) & 1) + ((regionY + py) & 1);
        // A region one sample wide or high has empty planes. They must be skipped because the
        // passes read the first sample of a run unconditionally.
        smoothed[k] = colourClass < colourClasses && plane.width > 0 && plane.height > 0;
    }
    // Plane 0 rounds both dimensions up, so it is the largest and its size is enough for the
    // others.
    std::vector<uint16_t> scratch(planes[0].samples.size());

    for (int32_t it = 0; it < iterations; ++it) {
        for (int k = 0; k < 4; ++k) {
            if (!smoothed[k]) continue;
            horizontalPass(planes[k], scratch, rx);
            verticalPass(scratch, planes[k], ry);
        }
    }

    for (int k = 0; k < 4; ++k) {
        const int px = k & 1;
        const int py = k >> 1;
        const Plane& plane = planes[k];
        for (int64_t j = 0; j < plane.height; ++j)
            for (int64_t i = 0; i < plane.width; ++i)
                output[(regionY + py + 2 * j) * int64_t{width} + regionX + px + 2 * i] =
                    plane.samples[std::size_t(j * plane.width + i)];
    }
}

}  // namespace lmv::reference
