package com.quendrel.lumivane.imagej;

import com.quendrel.lumivane.LmvNativeMethods;
import com.quendrel.lumivane.Parameters;
import java.awt.Rectangle;
import java.util.Arrays;
import java.util.concurrent.Callable;

/**
 * What the Lmv commands do to the pixels of one 16-bit image, free of ImageJ: plain arrays of
 * unsigned samples, row-major. The region is a rectangle inside the image, and nothing outside it
 * changes. Each operation gives exactly what one call of the library gives in the region, and
 * changes the image only once the whole result is known: a {@link Monitor} that asks to stop
 * leaves the image as it was.
 *
 * <p>Long work is cut into calls where the library allows it without changing a bit of the
 * result: the box blur's iterations in groups (each call continues from the samples the last one
 * left, which are all an iteration carries over), the bilateral filter's rows in bands (a sample's
 * result depends only on the input within the radius). The diffusion carries fractional values
 * from one iteration to the next, which its integer result drops, and the alignment search picks
 * its best shift inside the call: each runs as one call on a thread of its own, and a request to
 * stop abandons it (it runs on to its end, and its result is dropped). Every call waits for the
 * one under way ({@link LibraryCalls}).
 */
public final class MosaicOperations {
    /** How long one call of split work should take, so that a request to stop is seen soon. */
    static final long PIECE_NANOS = 200_000_000L;

    private MosaicOperations() {}

    /** Watches long work: asked between the calls it is cut into, and while a call runs apart. */
    public interface Monitor {
        /** Whether to stop: the work is abandoned and the image stays as it was. */
        boolean cancelled();

        /** The share of the work done, 0 to 1 (an estimate while a single call runs). */
        void progress(double done);

        /**
         * Whether to give up, before it starts, work estimated at {@code seconds} (after its
         * first piece or a probe): the image then stays as it was.
         */
        default boolean tooLong(double seconds) {
            return false;
        }

        /**
         * The work waits for the library call under way, which needs about {@code secondsLeft}
         * more (0 if not known); -1 once it no longer waits.
         */
        default void waiting(double secondsLeft) {}
    }

    /** Lets the work run to its end. */
    public static final Monitor UNWATCHED = new Monitor() {
        @Override
        public boolean cancelled() {
            return false;
        }

        @Override
        public void progress(double done) {}
    };

    /**
     * Sizes the pieces of split work (iterations or rows): one at first, then as many as take
     * about {@link #PIECE_NANOS} at the pace measured so far, at most twice the last piece.
     */
    static class Pacer {
        private final int first;
        private int last;
        private double nanosPerUnit = -1;

        Pacer(int first) {
            this.first = first;
        }

        /** The size of the next piece, 1 to {@code remaining}. */
        int next(int remaining) {
            long size = nanosPerUnit < 0 ? first
                    : Math.min(2L * last, (long) Math.max(1, PIECE_NANOS / Math.max(nanosPerUnit, 1)));
            last = (int) Math.max(1, Math.min(size, remaining));
            return last;
        }

        /** Tells how long the last piece, of {@code units}, took. */
        void took(int units, long nanos) {
            nanosPerUnit = nanos / (double) units;
        }
    }

    /** Box blur of the region, each colour plane by itself; false if stopped (nothing changed). */
    public static boolean boxBlur(short[] pixels, int width, int height, Rectangle region, int kernelWidth,
            int kernelHeight, int classes, int iterations, Monitor monitor) {
        return boxBlur(pixels, width, height, region, kernelWidth, kernelHeight, classes, iterations, monitor,
                new Pacer(1));
    }

    /**
     * The box blur in groups of iterations that {@code pacer} sizes. It works on a copy of the
     * region that starts at an even column and row, so that every plane keeps its colour class.
     */
    static boolean boxBlur(short[] pixels, int width, int height, Rectangle region, int kernelWidth,
            int kernelHeight, int classes, int iterations, Monitor monitor, Pacer pacer) {
        Rectangle crop = evenOrigin(region);
        short[] work = copy(pixels, width, crop);
        int x = region.x - crop.x;
        int y = region.y - crop.y;
        int done = 0;
        while (done < iterations) {
            if (monitor.cancelled()) {
                return false;
            }
            int group = pacer.next(iterations - done);
            long[] took = new long[1];
            boolean ran = LibraryCalls.here(monitor, () -> {
                long start = System.nanoTime();
                LmvNativeMethods.nativeBoxBlur(work, work, crop.width, crop.height, kernelWidth, kernelHeight, x, y,
                        region.width, region.height, classes, group);
                took[0] = System.nanoTime() - start;
            });
            if (!ran) {
                return false;
            }
            pacer.took(group, took[0]);
            done += group;
            if (done == group && done < iterations && monitor.tooLong(took[0] * 1e-9 / group * iterations)) {
                return false;
            }
            monitor.progress(done / (double) iterations);
        }
        if (monitor.cancelled()) {
            return false;
        }
        paste(work, crop.width, region.x - crop.x, region.y - crop.y, pixels, width, region);
        return true;
    }

    /**
     * Bilateral denoise of the region: exactly what the library writes there for this region (it
     * also writes up to 4 samples before and 8 after the region, which this leaves alone). A null
     * {@code guide} guides each pixel by the image itself. False if stopped (nothing changed).
     */
    public static boolean bilateralDenoise(short[] pixels, short[] guide, int width, int height, Rectangle region,
            int radius, double[] black, double[] white, Monitor monitor) {
        return bilateralDenoise(pixels, guide, width, height, region, radius, black, white, monitor, new Pacer(8));
    }

    /**
     * The bilateral filter in bands of region rows that {@code pacer} sizes. Each band is filtered
     * in a copy of the rows and columns it reads: the band's samples with {@code radius} more on
     * every side, cut at the image's edges, from an even column and row so that the colour phases
     * stay those of the image. Every sample then sees the same neighbours as in the whole image.
     */
    static boolean bilateralDenoise(short[] pixels, short[] guide, int width, int height, Rectangle region,
            int radius, double[] black, double[] white, Monitor monitor, Pacer pacer) {
        int reach = Math.max(radius, 0);
        int left = Math.max(0, region.x - reach) & ~1;
        int right = (int) Math.min(width, (long) region.x + region.width + reach);
        short[] result = new short[region.width * region.height];
        double[] blackLevels = black.clone();
        double[] whiteLevels = white.clone();
        int done = 0;
        while (done < region.height) {
            if (monitor.cancelled()) {
                return false;
            }
            int rows = pacer.next(region.height - done);
            long start = System.nanoTime();
            int first = region.y + done;
            int top = Math.max(0, first - reach) & ~1;
            int bottom = (int) Math.min(height, (long) first + rows + reach);
            Rectangle crop = new Rectangle(left, top, right - left, bottom - top);
            short[] input = copy(pixels, width, crop);
            short[] cropGuide = guide != null ? copy(guide, width, crop) : input;
            short[] output = new short[input.length];
            long[] took = new long[1];
            boolean ran = LibraryCalls.here(monitor, () -> {
                long called = System.nanoTime();
                LmvNativeMethods.nativeBilateralDenoise(input, cropGuide, crop.width, crop.height, region.x - left,
                        first - top, region.width, rows, radius, blackLevels, whiteLevels, output);
                took[0] = System.nanoTime() - called;
            });
            if (!ran) {
                return false;
            }
            for (int row = 0; row < rows; row++) {
                System.arraycopy(output, (first - top + row) * crop.width + region.x - left, result,
                        (done + row) * region.width, region.width);
            }
            // The copies count in the pace, the wait for another call does not.
            long spent = System.nanoTime() - start;
            pacer.took(rows, spent);
            done += rows;
            if (done == rows && done < region.height
                    && monitor.tooLong(Math.min(spent, took[0] * 2) * 1e-9 / rows * region.height)) {
                return false;
            }
            monitor.progress(done / (double) region.height);
        }
        if (monitor.cancelled()) {
            return false;
        }
        paste(result, region.width, 0, 0, pixels, width, region);
        return true;
    }

    /**
     * Anisotropic diffusion of the region: it receives exactly what diffusing the whole image gives
     * there, and nothing outside it changes. A null {@code guide} guides by the image itself. The
     * call runs on a thread of its own; false if stopped (nothing changed).
     */
    public static boolean anisotropicDiffusion(short[] pixels, short[] guide, int width, int height,
            Rectangle region, int iterations, int kappaBase, int kappaRange, Monitor monitor) {
        Rectangle area = diffusionArea(width, height, region, iterations);
        short[] areaGuide = copy(guide != null ? guide : pixels, width, area);
        int[] input = new int[area.width * area.height];
        short[] samples = copy(pixels, width, area);
        for (int k = 0; k < input.length; k++) {
            input[k] = samples[k] & 0xFFFF;
        }
        double seconds = iterations >= 2 ? diffusionSeconds(input, areaGuide, area, iterations, kappaBase,
                kappaRange, monitor) : 0;
        if (seconds < 0 || monitor.tooLong(seconds)) {
            return false;
        }
        LibraryCalls.Key key = new LibraryCalls.Key("diffusion", input, areaGuide, area.width, area.height,
                iterations, kappaBase, kappaRange);
        int[] output = runApart("lmv anisotropic diffusion", key, seconds, monitor, () -> {
            int[] out = new int[input.length];
            LmvNativeMethods.nativeAnisotropicDiffusion(input, areaGuide, area.width, area.height, iterations,
                    kappaBase, kappaRange, out);
            return out;
        });
        if (output == null) {
            return false;
        }
        for (int y = region.y; y < region.y + region.height; y++) {
            for (int x = region.x; x < region.x + region.width; x++) {
                pixels[y * width + x] = (short) output[(y - area.y) * area.width + (x - area.x)];
            }
        }
        return true;
    }

    /**
     * About how long {@code iterations} of diffusion of the area take, from two calls on a band
     * of about a sixteenth of its rows: one iteration and three. Their difference is the time of
     * two iterations of the band, without what a call costs whatever its work (which would
     * otherwise count once per iteration). Their results are not used. -1 if stopped while it
     * waited for another call.
     */
    private static double diffusionSeconds(int[] input, short[] guide, Rectangle area, int iterations,
            int kappaBase, int kappaRange, Monitor monitor) {
        int rows = Math.min(area.height, Math.max(3, area.height / 16));
        int[] band = Arrays.copyOf(input, rows * area.width);
        short[] bandGuide = Arrays.copyOf(guide, band.length);
        int[] out = new int[band.length];
        long[] took = new long[2];
        boolean ran = LibraryCalls.here(monitor, () -> {
            for (int k = 0; k < 2; k++) {
                long start = System.nanoTime();
                LmvNativeMethods.nativeAnisotropicDiffusion(band, bandGuide, area.width, rows, 1 + 2 * k, kappaBase,
                        kappaRange, out);
                took[k] = System.nanoTime() - start;
            }
        });
        if (!ran) {
            return -1;
        }
        double perIteration = Math.max((took[1] - took[0]) / 2.0, took[1] / 3.0 / 8);
        double fixed = Math.max(0, took[0] - perIteration);
        return (fixed + perIteration * area.height / rows * iterations) * 1e-9;
    }

    /**
     * The part of the image to diffuse for a region. Each iteration reads samples up to 2 away, and
     * the edge of a part differs from the whole image's (its outermost ring stays, neighbours
     * beyond it are missing), so a margin of 2 per iteration keeps the region's result that of the
     * whole image. The part starts at an even column and row, so that its colour phases are the image's.
     */
    static Rectangle diffusionArea(int width, int height, Rectangle region, int iterations) {
        long margin = 2L * Math.max(iterations, 0) + 2;
        int left = (int) Math.max(0, region.x - margin) & ~1;
        int top = (int) Math.max(0, region.y - margin) & ~1;
        int right = (int) Math.min(width, region.x + region.width + margin);
        int bottom = (int) Math.min(height, region.y + region.height + margin);
        return new Rectangle(left, top, right - left, bottom - top);
    }

    /**
     * The shift (dx, dy) of {@code target} onto {@code reference}, two frames of the same size,
     * searched within {@code radius} over the largest centred window they allow.
     */
    public static int[] alignmentShift(short[] reference, short[] target, int width, int height, int radius,
            int threads) {
        int[] shift = new int[2];
        LmvNativeMethods.nativeComputeAlignment(reference, target, width - 2 * radius, height - 2 * radius, radius,
                threads, shift);
        return shift;
    }

    /**
     * The same search on a thread of its own, watched by {@code monitor}, which sees the share of
     * the estimated {@code seconds} that has passed; null if stopped.
     */
    public static int[] alignmentShift(short[] reference, short[] target, int width, int height, int radius,
            int threads, double seconds, Monitor monitor) {
        LibraryCalls.Key key = new LibraryCalls.Key("alignment", reference, target, width, height, radius, threads);
        return runApart("lmv alignment", key, seconds, monitor,
                () -> alignmentShift(reference, target, width, height, radius, threads));
    }

    /**
     * About how long the search within {@code radius} takes: a search within a radius of 8 over the
     * same window, timed and scaled by the number of candidates, (radius + 1)<sup>2</sup>; -1 if
     * {@code monitor} stopped it while it waited for another call.
     */
    public static double alignmentSeconds(short[] reference, short[] target, int width, int height, int radius,
            int threads, Monitor monitor) {
        int probe = Math.min(radius, 8);
        Rectangle crop = new Rectangle(radius - probe, radius - probe, width - 2 * (radius - probe),
                height - 2 * (radius - probe));
        short[] a = copy(reference, width, crop);
        short[] b = copy(target, width, crop);
        long[] took = new long[1];
        boolean ran = LibraryCalls.here(monitor, () -> {
            long start = System.nanoTime();
            alignmentShift(a, b, crop.width, crop.height, probe, threads);
            took[0] = System.nanoTime() - start;
        });
        double scale = (radius + 1.0) * (radius + 1.0) / ((probe + 1.0) * (probe + 1.0));
        return ran ? took[0] * 1e-9 * scale : -1;
    }

    /**
     * Runs {@code call} apart, one library call at a time ({@link LibraryCalls#apart}): null if
     * {@code monitor} stops it, and the call then runs on to its end, its result dropped.
     */
    static <T> T runApart(String name, LibraryCalls.Key key, double seconds, Monitor monitor, Callable<T> call) {
        return LibraryCalls.apart(name, key, seconds, monitor, call);
    }

    /**
     * Moves the content of a frame so that it aligns with the reference its shift was found for:
     * the sample at (x + dx, y + dy) goes to (x, y); samples that nothing covers become 0.
     */
    public static void moveBy(short[] pixels, int width, int height, int dx, int dy) {
        if (dx == 0 && dy == 0) {
            return;
        }
        short[] source = pixels.clone();
        Arrays.fill(pixels, (short) 0);
        int firstX = Math.max(0, -dx);
        int lastX = Math.min(width, width - dx);  // exclusive
        for (int y = Math.max(0, -dy); y < Math.min(height, height - dy); y++) {
            if (lastX > firstX) {
                System.arraycopy(source, (y + dy) * width + firstX + dx, pixels, y * width + firstX, lastX - firstX);
            }
        }
    }

    /**
     * Per-phase levels from one number (for all four phases) or four separated by commas, in
     * phase order: even column and row, odd column and even row, even column and odd row, odd
     * column and row. Throws {@link IllegalArgumentException} with the reason otherwise.
     */
    public static double[] levels(String text) {
        String[] parts = text.trim().split("\\s*,\\s*", -1);
        if (parts.length != 1 && parts.length != 4) {
            throw new IllegalArgumentException("'" + text + "' is neither one number nor four separated by commas");
        }
        double[] values = new double[4];
        for (int k = 0; k < parts.length; k++) {
            double value;
            try {
                value = Double.parseDouble(parts[k]);
            } catch (NumberFormatException e) {
                throw new IllegalArgumentException("'" + parts[k] + "' is not a number");
            }
            if (!(value >= 0 && value <= 65535)) {
                throw new IllegalArgumentException(parts[k] + " is not a level from 0 to 65535");
            }
            values[k] = value;
        }
        if (parts.length == 1) {
            Arrays.fill(values, values[0]);
        }
        return values;
    }

    /**
     * The smallest sample value that at least {@code fraction} of the samples do not exceed (0 gives
     * the minimum, 1 the maximum).
     */
    public static int percentile(short[] samples, double fraction) {
        long[] counts = new long[65536];
        for (short sample : samples) {
            counts[sample & 0xFFFF]++;
        }
        return Parameters.percentile(counts, fraction);
    }

    /** The share of the samples at or below the black level offered for the bilateral filter. */
    static final double BLACK_FRACTION = 0.001;
    /** The share of the samples at or below the white level offered. */
    static final double WHITE_FRACTION = 0.999;

    /**
     * The guide levels offered for an image: black the level that 0.1 % of its samples lie at or
     * below, white that of 99.9 %, and where the two meet (a constant, black or saturated image)
     * the pair of adjacent levels around them, so that black lies below white.
     */
    public static int[] offeredLevels(short[] samples) {
        int black = percentile(samples, BLACK_FRACTION);
        int white = percentile(samples, WHITE_FRACTION);
        if (white <= black) {
            white = Math.min(black + 1, 65535);
            black = white - 1;
        }
        return new int[] {black, white};
    }

    /** The rectangle from the even column and row at or before the region's start to its end. */
    private static Rectangle evenOrigin(Rectangle region) {
        int left = region.x & ~1;
        int top = region.y & ~1;
        return new Rectangle(left, top, region.x + region.width - left, region.y + region.height - top);
    }

    /** The samples of {@code part}, a rectangle inside a frame {@code width} samples wide. */
    private static short[] copy(short[] frame, int width, Rectangle part) {
        short[] out = new short[part.width * part.height];
        for (int y = 0; y < part.height; y++) {
            System.arraycopy(frame, (part.y + y) * width + part.x, out, y * part.width, part.width);
        }
        return out;
    }

    /** Writes the region's samples, found at ({@code x}, {@code y}) of {@code from}, into the frame. */
    private static void paste(short[] from, int fromWidth, int x, int y, short[] frame, int width, Rectangle region) {
        for (int row = 0; row < region.height; row++) {
            System.arraycopy(from, (y + row) * fromWidth + x, frame, (region.y + row) * width + region.x,
                    region.width);
        }
    }
}
