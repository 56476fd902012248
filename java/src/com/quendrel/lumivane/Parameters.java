package com.quendrel.lumivane;

/**
 * The range and default of each parameter of the four operations as this project's front ends
 * offer them: the command-line tool {@code lmv} and the ImageJ plugin both read them here, and
 * check a value against its range before they call {@link LmvNativeMethods}. An application may
 * read them too. Where the plugin's range or default must differ from the tool's, the parameter
 * carries the plugin's own, with the reason ({@link Range#imageJ}, {@link Range#whyImageJDiffers}).
 *
 * <p>The ranges are the front ends' limits, not the library's: the library takes, for example,
 * any number of iterations; the front ends stop at a number that a person may mean.
 */
public final class Parameters {
    /** The default of a thread count that stands for as many threads as there are processors. */
    public static final int ALL_PROCESSORS = 0;

    /** {@code nativeBoxBlur}: the box size on each axis, in pixels of one colour (an even size acts as the next odd one). */
    public static final Range BLUR_KERNEL = Range.of(1, 65535, 5);
    /** {@code nativeBoxBlur}: the colours smoothed, 1 the top left of each 2 x 2 block, 2 also top right and bottom left, 3 all four. */
    public static final Range BLUR_CLASSES = Range.of(1, 3, 3);
    /** {@code nativeBoxBlur}: the passes of the blur. */
    public static final Range BLUR_ITERATIONS = Range.of(1, 10000, 1);

    /**
     * {@code nativeBilateralDenoise}: the half side of the neighbourhood in pixels. The nearest
     * neighbours of the same colour are two pixels away: a radius below 2 would copy the frame.
     */
    public static final Range DENOISE_RADIUS = Range.of(2, 64, 2);

    /** {@code nativeAnisotropicDiffusion}: the steps of diffusion. */
    public static final Range DIFFUSION_ITERATIONS = Range.of(1, 10000, 10).inImageJ(1, 10000, 5,
            "The plugin's macros have recorded 5 since its first release; a macro that leaves the key out must keep"
                    + " its result.");
    /** {@code nativeAnisotropicDiffusion}: the edge threshold where the guide is white, in grey levels. */
    public static final Range KAPPA_BASE = Range.of(-(1 << 20), 1 << 20, 64).inImageJ(0, 1 << 20, 200,
            "The dialog offers the edge threshold as grey levels, 0 or more; its default is the one the plugin's"
                    + " macros have recorded since its first release.");
    /** {@code nativeAnisotropicDiffusion}: what the edge threshold gains as the guide darkens to black, in grey levels. */
    public static final Range KAPPA_RANGE = Range.of(-(1 << 20), 1 << 20, 192).inImageJ(0, 1 << 20, 800,
            "As for the base: the dialog offers the gain as grey levels, 0 or more, with the default the plugin's"
                    + " macros have recorded since its first release.");

    /** {@code nativeComputeAlignment}: the largest shift searched on each axis, in pixels; even keeps the colours in place. */
    public static final Range ALIGN_RADIUS = Range.of(0, 4096, 16);
    /** {@code nativeComputeAlignment}: the worker threads of the search; by default the processors available. */
    public static final Range ALIGN_THREADS = Range.of(1, 4096, ALL_PROCESSORS).inImageJ(0, 4096, ALL_PROCESSORS,
            "An ImageJ macro writes threads=0 for all processors, as ImageJ's own settings do; the tool's option takes a"
                    + " count, and leaving it out means all processors.");

    private Parameters() {}

    /**
     * The range of an integer parameter and its default, as the tool offers them, and as the
     * ImageJ plugin does ({@link #imageJ}, the same range unless {@link #whyImageJDiffers} says why not).
     */
    public static final class Range {
        /** The smallest value taken. */
        public final int min;
        /** The largest value taken. */
        public final int max;
        /** The value used when none is given. */
        public final int byDefault;
        /** The range the ImageJ plugin offers: this one, or its own. */
        public final Range imageJ;
        /** Why the ImageJ plugin's range or default differs from this one; null if it does not. */
        public final String whyImageJDiffers;

        private Range(int min, int max, int byDefault, Range imageJ, String whyImageJDiffers) {
            this.min = min;
            this.max = max;
            this.byDefault = byDefault;
            this.imageJ = imageJ != null ? imageJ : this;
            this.whyImageJDiffers = whyImageJDiffers;
        }

        static Range of(int min, int max, int byDefault) {
            return new Range(min, max, byDefault, null, null);
        }

        /** This range for the tool, with the plugin's own, for the reason given. */
        Range inImageJ(int imageJMin, int imageJMax, int imageJDefault, String why) {
            return new Range(min, max, byDefault, of(imageJMin, imageJMax, imageJDefault), why);
        }

        /**
         * Whether {@code value} lies within the range.
         *
         * @param value the value to check
         * @return whether min &le; value &le; max
         */
        public boolean contains(long value) {
            return value >= min && value <= max;
        }
    }

    /**
     * The smallest sample value that at least {@code fraction} of the counted samples do not
     * exceed (at least one sample: 0 gives the smallest value present, 1 the largest): how the
     * front ends pick the black and white levels they offer.
     *
     * @param histogram the count of samples of each value, 0 to {@code histogram.length - 1}
     * @param fraction the share of the samples, 0 to 1
     * @return the value, or {@code histogram.length - 1} if there are no samples
     */
    public static int percentile(long[] histogram, double fraction) {
        long total = 0;
        for (long count : histogram) {
            total += count;
        }
        long wanted = Math.max(1, (long) Math.ceil(fraction * total));
        long seen = 0;
        for (int value = 0; value < histogram.length; value++) {
            seen += histogram[value];
            if (seen >= wanted) {
                return value;
            }
        }
        return histogram.length - 1;
    }
}
