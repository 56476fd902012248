package com.quendrel.lumivane;

/**
 * The native image operations of lmvnative, on 16-bit frames that still carry their 2 x 2
 * colour-filter mosaic.
 *
 * <p>A frame is a row-major array with no gap between rows: the sample at column x and row y
 * lies at index {@code y * width + x}. {@code short} samples are read as unsigned 16-bit values
 * 0 to 65535 (a {@code short} of -1 is 65535) and written in the same form. The colour phase of a
 * sample is ({@code x mod 2}, {@code y mod 2}), taken from its column and row, never from its
 * index; where four values are given per phase, phase p = {@code (x mod 2) + 2 * (y mod 2)}:
 * 0 even column and even row, 1 odd column and even row, 2 even column and odd row, 3 odd column
 * and odd row. Every result is exact to the last bit on every platform, whatever the number of
 * threads or the vector unit.
 *
 * <p>Every call is synchronous and stateless and computes on a team of worker threads. Calls
 * from several Java threads at once are independent and give the results of the same calls made
 * one after the other. Arguments are checked before any array is touched: a null array raises
 * {@link NullPointerException}, an array shorter than the call needs raises
 * {@link ArrayIndexOutOfBoundsException} (naming the parameter, the required and the actual
 * length), and sizes that no Java array can hold raise {@link IllegalArgumentException}. If the
 * library cannot allocate its scratch memory it raises {@link OutOfMemoryError} naming the method
 * and the size; if the VM cannot hand out an array's elements, the VM's own exception reaches the
 * caller. A call that raises writes nothing. Parameters that leave nothing to compute are no error.
 * Each method writes only its output array; the other arrays are only read.
 *
 * <p>The native module is loaded when this class is initialised, by {@link NativeLibrary#load()}.
 * If it cannot be loaded then, each call raises {@link UnsatisfiedLinkError} until it is loaded:
 * call {@link NativeLibrary#load()} first to learn the cause (it raises the error with the cause
 * and the remedy), and again once the cause is removed; the methods work from then on.
 */
public final class LmvNativeMethods {
    static {
        try {
            NativeLibrary.load();
        } catch (UnsatisfiedLinkError | RuntimeException e) {
            // The class stays usable: an error here would leave it unusable for the life of the
            // class loader, even after the cause is gone. A call then raises the JVM's
            // UnsatisfiedLinkError, and NativeLibrary.load() names the cause and tries again.
        }
    }

    private LmvNativeMethods() {}

    /**
     * Repeated separable box blur of a region, each colour plane by itself, in integer arithmetic.
     *
     * <p>{@code output} first receives a copy of the first {@code width * height} samples of
     * {@code input}. When {@code colourClasses}, {@code regionWidth}, {@code regionHeight} and
     * {@code iterations} are all at least 1, the region is then taken apart into its four colour
     * planes (every second column and row from each of the region's four top-left samples), and each
     * selected plane is smoothed {@code iterations} times, each time by a horizontal and then a
     * vertical box mean: the sum of a window of plane samples divided by the window's length,
     * truncated. Where a window reaches past the plane's edge it counts the edge sample again, and
     * the divisor stays the full window length. Windows of any length give the exact truncated mean.
     * The smoothed planes are written back into the region of {@code output}; samples outside the
     * region and those of planes not selected keep the copy of {@code input}. Elements of
     * {@code output} beyond {@code width * height} are not touched. {@code input} and
     * {@code output} may be the same array.
     *
     * @param input the frame to smooth, unsigned 16-bit samples; at least {@code width * height}
     *     elements; only read
     * @param output receives the result in its first {@code width * height} elements; at least
     *     {@code width * height} elements
     * @param width samples per row of both frames (the row stride)
     * @param height rows of both frames; {@code width * height} must not be negative
     * @param kernelWidth horizontal box size in samples of one colour plane (every second frame
     *     column): the window is {@code 2 * (kernelWidth / 2) + 1} plane samples long, so an even size
     *     acts as the next odd one, 0 and 1 leave the rows as they are, and 5 spans 9 frame columns;
     *     -1 or more
     * @param kernelHeight vertical box size in samples of one colour plane (every second frame row),
     *     as {@code kernelWidth}; -1 or more
     * @param regionX first frame column of the region; 0 or more
     * @param regionY first frame row of the region; 0 or more
     * @param regionWidth columns of the region, which ends at column {@code regionX + regionWidth - 1},
     *     at most {@code width - 1}; below 1 nothing is smoothed
     * @param regionHeight rows of the region, which ends at row {@code regionY + regionHeight - 1},
     *     at most {@code height - 1}; below 1 nothing is smoothed
     * @param colourClasses which planes are smoothed, by colour class {@code (x mod 2) + (y mod 2)}
     *     of their samples' frame positions: 1 smooths only the plane of even column and even row
     *     (class 0), 2 adds the two mixed phases (class 1), 3 or more smooths all four planes (class 2
     *     is odd column and odd row); below 1 nothing is smoothed
     * @param iterations how many times each selected plane is smoothed; below 1 nothing is smoothed
     * @throws NullPointerException if {@code input} or {@code output} is null
     * @throws ArrayIndexOutOfBoundsException if {@code input} or {@code output} has fewer than
     *     {@code width * height} elements
     * @throws IllegalArgumentException if {@code width * height} is negative or above 2<sup>31</sup> - 1;
     *     or, when something is smoothed, if a kernel size is below -1 or the region does not lie
     *     inside the frame
     * @throws OutOfMemoryError if the planes' scratch memory cannot be allocated
     */
    public static native void nativeBoxBlur(short[] input, short[] output, int width, int height, int kernelWidth,
            int kernelHeight, int regionX, int regionY, int regionWidth, int regionHeight, int colourClasses,
            int iterations);

    /**
     * Edge-preserving bilateral filter over same-colour neighbours, its strength set pixel by pixel
     * by a guide frame between per-phase black and white levels.
     *
     * <p>The samples written are those of the processing window: the region widened by 4 before
     * and 8 after on each axis, that is columns {@code regionX - 4} to
     * {@code regionX + regionWidth + 7} and rows {@code regionY - 4} to
     * {@code regionY + regionHeight + 7}, as far as they lie inside the frame. Each of them becomes
     * the weighted mean of the {@code input} samples of its own colour phase (offsets dx and dy both
     * even) within {@code radius} pixels on each axis and inside the frame, rounded to the nearest
     * integer with halves away from zero. A neighbour weighs exp(-(dx<sup>2</sup> + dy<sup>2</sup>) / (2 &sigma;<sup>2</sup>))
     * with &sigma; = 2/3 &middot; {@code radius}, times 1 / (1 + d<sup>2</sup> / (2 s<sup>2</sup>)) for its
     * difference d from the centre sample. The range scale s comes from the centre pixel's guide
     * sample g and the levels B and W of its phase p: t = (g - B) / (W - B + 0.65535), limited to 0
     * to 1, and s = 16 + 496 &middot; (e<sup>8 - 8 t</sup> - 1) / (e<sup>8</sup> - 1). A guide
     * sample at or below the black level gives s = 512 (strong smoothing), one at the white level
     * nearly 16 (weak smoothing). Every other sample of the frame is a copy of {@code input}: when
     * {@code width} and {@code height} are at least 1, all {@code width * height} samples of
     * {@code output} are written, and the elements beyond are not touched. Any radius gives the exact
     * result. {@code output} may be the same array as {@code input} or {@code guide}.
     *
     * @param input the frame to denoise, unsigned 16-bit samples; at least {@code width * height}
     *     elements; only read
     * @param guide the frame that sets each pixel's strength, unsigned 16-bit samples in the same
     *     layout; at least {@code width * height} elements; only read
     * @param width samples per row of all three frames; 0 or less writes nothing
     * @param height rows of all three frames; 0 or less writes nothing
     * @param regionX first column of the region, which may lie partly or wholly outside the frame
     * @param regionY first row of the region, likewise
     * @param regionWidth columns of the region
     * @param regionHeight rows of the region
     * @param radius half side of the neighbourhood in frame pixels: the neighbours of the sample's
     *     own phase up to {@code radius} columns and rows away take part; 0 or less copies the frame
     * @param blackLevels the guide value that counts as black for each phase p, in sample units
     *     (0 to 65535); elements 0 to 3 are read on every call, further ones ignored; at least 4
     *     elements; only read
     * @param whiteLevels the guide value that counts as white for each phase p, in sample units; as
     *     {@code blackLevels}. Levels of any value, also non-finite ones, keep t within 0 to 1
     * @param output receives the result in its first {@code width * height} elements; at least
     *     {@code width * height} elements
     * @throws NullPointerException if any of the five arrays is null
     * @throws ArrayIndexOutOfBoundsException if a frame has fewer than {@code width * height}
     *     elements (when {@code width} and {@code height} are both at least 1), or a level array has
     *     fewer than 4
     * @throws IllegalArgumentException if {@code width * height} is above 2<sup>31</sup> - 1
     * @throws OutOfMemoryError if the scratch memory of the spatial weights cannot be allocated
     */
    public static native void nativeBilateralDenoise(short[] input, short[] guide, int width, int height, int regionX,
            int regionY, int regionWidth, int regionHeight, int radius, double[] blackLevels, double[] whiteLevels,
            short[] output);

    /**
     * Iterated edge-preserving diffusion of a signed 32-bit frame, with a per-pixel edge threshold
     * set by a guide frame.
     *
     * <p>In each iteration every sample not on the outermost ring of the frame (columns 1 to
     * {@code width - 2}, rows 1 to {@code height - 2}) moves a quarter of the way toward the weighted
     * mean of its neighbours of the same colour: for the phases of even column and even row, and of
     * odd column and odd row, the eight samples two columns and rows away; for the two mixed phases,
     * which count as one colour, the four samples two away along the axes and the four diagonal
     * ones. A neighbour that differs by d weighs 1 / (1 + (d / K)<sup>2</sup>) with the edge threshold
     * K = {@code kappaBase + kappaRange * (1 - g / 65535)} for the pixel's guide sample g; so
     * differences well below K are evened out and those well above it survive, and a pixel whose K
     * is 0 keeps its value. The outermost ring keeps its input values; a frame narrower or lower
     * than 3 samples passes through unchanged. The work is in double precision; {@code output}
     * receives each value rounded to the nearest integer, halves away from zero, and clamped to 0 to
     * 65535, in its first {@code width * height} elements; further elements are not touched.
     * {@code input} and {@code output} may be the same array.
     *
     * @param input the frame to smooth, signed 32-bit samples of any value (values outside 0 to
     *     65535 take part as they are; only the result is clamped); at least {@code width * height}
     *     elements; only read
     * @param guide unsigned 16-bit samples in the same layout that set each pixel's edge threshold;
     *     at least {@code width * height} elements; only read
     * @param width columns of all three frames; 0 or more (with 0, nothing is read or written)
     * @param height rows of all three frames; 0 or more (with 0, nothing is read or written)
     * @param iterations number of diffusion steps; 0 or less gives the input, clamped to 0 to 65535
     * @param kappaBase the edge threshold K in sample units where the guide sample is 65535; only
     *     K<sup>2</sup> enters, so the sign of K does not matter
     * @param kappaRange what K gains, in sample units, as the guide sample falls from 65535 to 0:
     *     where the guide is 0, K is {@code kappaBase + kappaRange}
     * @param output receives the result, values 0 to 65535; at least {@code width * height}
     *     elements
     * @throws NullPointerException if {@code input}, {@code guide} or {@code output} is null
     * @throws ArrayIndexOutOfBoundsException if an array has fewer than {@code width * height}
     *     elements
     * @throws IllegalArgumentException if {@code width} or {@code height} is negative while the other
     *     is not 0, or {@code width * height} is above 2<sup>31</sup> - 1
     * @throws OutOfMemoryError if the working frames (up to 16 bytes a sample) cannot be allocated
     */
    public static native void nativeAnisotropicDiffusion(int[] input, short[] guide, int width, int height,
            int iterations, int kappaBase, int kappaRange, int[] output);

    /**
     * The shift, in steps of two samples, that best aligns {@code target} on {@code reference}.
     *
     * <p>Both frames are W = {@code windowWidth + 2 * searchRadius} samples wide and H =
     * {@code windowHeight + 2 * searchRadius} rows high: a window with a margin of
     * {@code searchRadius} on every side. The window of {@code reference} whose top-left sample is
     * ({@code searchRadius}, {@code searchRadius}) is compared with the window of {@code target}
     * moved by (dx, dy), for dx and dy each from {@code -searchRadius} to {@code searchRadius} in
     * steps of 2. The cost of a shift is the sum over the window of |reference(x, y) - target(x + dx,
     * y + dy)|; to it is added (|dx| + |dy|) times one five-hundredth (rounded down) of the cost c0 at
     * the centre of the search, the zero shift for an even radius. The result is the shift whose
     * penalised cost is lowest and strictly below c0, the first in the order of rising dy and then
     * rising dx among equals, or (0, 0) if there is none. So if {@code target} holds the content of
     * {@code reference} moved right by a and down by b, that is target(x + a, y + b) =
     * reference(x, y), the result is (a, b): a target moved by (4, -2) gives (4, -2). An even radius
     * keeps the colour phases aligned; with an odd one every candidate is odd.
     *
     * @param reference the frame whose central window is held fixed, unsigned 16-bit samples, W
     *     samples a row; at least W &middot; H elements; only read
     * @param target the frame in which the window is searched, in the same layout; at least W &middot;
     *     H elements; only read
     * @param windowWidth columns of the compared window; 0 or less gives (0, 0) and reads no sample
     * @param windowHeight rows of the compared window; 0 or less gives (0, 0) and reads no sample
     * @param searchRadius the largest shift on each axis, in samples; {@code searchRadius + 1}
     *     candidates per axis; negative gives (0, 0) and reads no sample
     * @param threadCount worker threads of the search: 1 below 2, at most the number of processors
     *     available to the process (a larger request is capped); the result does not depend on it
     * @param shiftOut receives dx in element 0 and dy in element 1, also when the result is (0, 0);
     *     further elements are not touched; at least 2 elements
     * @throws NullPointerException if {@code reference}, {@code target} or {@code shiftOut} is null
     * @throws ArrayIndexOutOfBoundsException if a frame has fewer than W &middot; H elements (when
     *     samples are compared at all), or {@code shiftOut} fewer than 2
     * @throws IllegalArgumentException if W &middot; H is above 2<sup>31</sup> - 1
     * @throws OutOfMemoryError if the table of costs (8 bytes per candidate shift) cannot be allocated
     */
    public static native void nativeComputeAlignment(short[] reference, short[] target, int windowWidth,
            int windowHeight, int searchRadius, int threadCount, int[] shiftOut);
}
