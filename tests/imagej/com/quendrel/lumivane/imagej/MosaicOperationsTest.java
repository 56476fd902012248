package com.quendrel.lumivane.imagej;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quendrel.lumivane.LmvNativeMethods;
import java.awt.Rectangle;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The plugin's operations on plain arrays, each against the library called directly. */
class MosaicOperationsTest {
    private static final int W = 61;
    private static final int H = 47;

    static short[] frame(int width, int height, long seed) {
        Random random = new Random(seed);
        short[] samples = new short[width * height];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                double value = 2000 + 1500 * Math.sin(x * 0.3 + seed) * Math.cos(y * 0.2) + (x > width / 2 ? 3000 : 0)
                        + 300 * random.nextGaussian();
                samples[y * width + x] = (short) Math.max(0, Math.min(65535, Math.round(value)));
            }
        }
        return samples;
    }

    /** Pieces of fixed sizes, in turn: how the work is cut must not change a bit of the result. */
    private static MosaicOperations.Pacer pieces(int... sizes) {
        return new MosaicOperations.Pacer(1) {
            private int next;

            @Override
            int next(int remaining) {
                return Math.min(sizes[next++ % sizes.length], remaining);
            }
        };
    }

    /** One call of the library for the region, with the samples outside it as they were. */
    private static short[] insideOnly(short[] input, short[] whole, Rectangle region) {
        short[] expected = input.clone();
        for (int y = region.y; y < region.y + region.height; y++) {
            System.arraycopy(whole, y * W + region.x, expected, y * W + region.x, region.width);
        }
        return expected;
    }

    /** Iterations in groups give one call's result: an iteration carries nothing over but the samples. */
    @ParameterizedTest
    @CsvSource({"0,0,61,47,7", "3,5,20,11,7", "1,1,3,1,3", "40,30,21,17,5", "2,0,58,47,6"})
    void boxBlurInGroupsOfIterationsIsOneCallsBlur(int x, int y, int w, int h, int iterations) {
        short[] input = frame(W, H, 1);
        short[] expected = new short[input.length];
        LmvNativeMethods.nativeBoxBlur(input, expected, W, H, 5, 3, x, y, w, h, 3, iterations);
        Rectangle region = new Rectangle(x, y, w, h);
        int[][] schedules = {{iterations}, {1}, {2, 3}, {3, 1, 2}};
        for (int[] schedule : schedules) {
            short[] pixels = input.clone();
            assertTrue(MosaicOperations.boxBlur(pixels, W, H, region, 5, 3, 3, iterations, MosaicOperations.UNWATCHED,
                    pieces(schedule)));
            assertArrayEquals(expected, pixels, "groups " + Arrays.toString(schedule));
        }
        short[] paced = input.clone();
        Progress progress = new Progress();
        assertTrue(MosaicOperations.boxBlur(paced, W, H, region, 5, 3, 3, iterations, progress));
        assertArrayEquals(expected, paced, "paced groups");
        assertFalse(Arrays.equals(input, paced));
        assertEquals(1.0, progress.last, "the progress reaches the end");
    }

    /**
     * Bands of rows give the region exactly what one call gives there, near the frame's edges and
     * at odd columns and rows too, and nothing outside the region changes (the library's call
     * also writes its margins).
     */
    @ParameterizedTest
    @CsvSource({"0,0,61,47,2,false", "7,3,20,9,3,false", "7,3,20,9,3,true", "0,1,61,46,5,false",
            "13,20,1,1,2,true", "50,40,11,7,4,false", "1,0,3,47,6,true"})
    void bilateralDenoiseInBandsIsOneCallsDenoiseInTheRegion(int x, int y, int w, int h, int radius,
            boolean otherGuide) {
        short[] input = frame(W, H, 2);
        short[] guide = otherGuide ? frame(W, H, 3) : null;
        double[] black = {100, 120, 110, 90};
        double[] white = {5000, 5000, 5200, 4800};
        short[] whole = new short[input.length];
        LmvNativeMethods.nativeBilateralDenoise(input, otherGuide ? guide : input, W, H, x, y, w, h, radius, black,
                white, whole);
        Rectangle region = new Rectangle(x, y, w, h);
        short[] expected = insideOnly(input, whole, region);
        int[][] schedules = {{h}, {1}, {2, 3}, {5, 1}};
        for (int[] schedule : schedules) {
            short[] pixels = input.clone();
            assertTrue(MosaicOperations.bilateralDenoise(pixels, guide, W, H, region, radius, black, white,
                    MosaicOperations.UNWATCHED, pieces(schedule)));
            assertArrayEquals(expected, pixels, "bands " + Arrays.toString(schedule));
        }
        short[] paced = input.clone();
        Progress progress = new Progress();
        assertTrue(MosaicOperations.bilateralDenoise(paced, guide, W, H, region, radius, black, white, progress));
        assertArrayEquals(expected, paced, "paced bands");
        assertEquals(1.0, progress.last, "the progress reaches the end");
    }

    /**
     * Why the diffusion runs as one call: between iterations it carries fractions, which its
     * integer result rounds away, so two calls of half the iterations each differ from one call.
     */
    @Test
    void diffusionInTwoCallsIsNotOneCallsDiffusion() {
        short[] guide = frame(W, H, 5);
        int[] input = new int[W * H];
        short[] samples = frame(W, H, 4);
        for (int k = 0; k < input.length; k++) {
            input[k] = samples[k] & 0xFFFF;
        }
        int[] once = new int[input.length];
        LmvNativeMethods.nativeAnisotropicDiffusion(input, guide, W, H, 6, 150, 600, once);
        int[] half = new int[input.length];
        int[] twice = new int[input.length];
        LmvNativeMethods.nativeAnisotropicDiffusion(input, guide, W, H, 3, 150, 600, half);
        LmvNativeMethods.nativeAnisotropicDiffusion(half, guide, W, H, 3, 150, 600, twice);
        assertFalse(Arrays.equals(once, twice));
    }

    /** A monitor that lets the work run and checks that its progress grows within 0 to 1. */
    private static class Progress implements MosaicOperations.Monitor {
        double last;

        @Override
        public boolean cancelled() {
            return false;
        }

        @Override
        public void progress(double done) {
            assertTrue(done >= last && done <= 1, "progress grows within 0 to 1: " + done + " after " + last);
            last = done;
        }
    }

    /** A monitor that asks to stop after its first look at the work. */
    private static final class StopAfter implements MosaicOperations.Monitor {
        private final int looks;
        private int seen;
        double progress;

        StopAfter(int looks) {
            this.looks = looks;
        }

        @Override
        public boolean cancelled() {
            return ++seen > looks;
        }

        @Override
        public void progress(double done) {
            assertTrue(done >= progress && done <= 1, "progress grows within 0 to 1: " + done);
            progress = done;
        }
    }

    /** Stopped between two pieces, or while a call runs apart, an operation leaves the image as it was. */
    @Test
    void stoppedWorkChangesNothing() throws InterruptedException {
        short[] input = frame(W, H, 8);
        Rectangle region = new Rectangle(3, 2, 50, 40);
        short[] pixels = input.clone();
        StopAfter blur = new StopAfter(1);
        assertFalse(MosaicOperations.boxBlur(pixels, W, H, region, 5, 5, 3, 5, blur, pieces(1)));
        assertTrue(blur.progress > 0 && blur.progress < 1, "the first group was done: " + blur.progress);
        assertArrayEquals(input, pixels);
        StopAfter denoise = new StopAfter(2);
        assertFalse(MosaicOperations.bilateralDenoise(pixels, null, W, H, region, 2, new double[] {0, 0, 0, 0},
                new double[] {9000, 9000, 9000, 9000}, denoise, pieces(4)));
        assertEquals(8.0 / 40, denoise.progress, 1e-12);
        assertArrayEquals(input, pixels);
        assertFalse(MosaicOperations.anisotropicDiffusion(pixels, null, W, H, region, 50, 150, 600, new StopAfter(0)));
        assertArrayEquals(input, pixels);
        assertNull(MosaicOperations.alignmentShift(input, input, W, H, 4, 2, 1, new StopAfter(0)));
        // The abandoned calls run to their end, and no thread of theirs stays behind.
        for (int tries = 0; tries < 500 && !workers().isEmpty(); tries++) {
            Thread.sleep(10);
        }
        assertEquals(List.of(), workers());
    }

    private static List<String> workers() {
        List<String> names = new ArrayList<>();
        for (Thread thread : Thread.getAllStackTraces().keySet()) {
            if (thread.isAlive() && thread.getName().startsWith("lmv ")) {
                names.add(thread.getName());
            }
        }
        return names;
    }

    @Test
    void whatACallApartThrowsReachesTheCaller() {
        IllegalArgumentException thrown = assertThrows(IllegalArgumentException.class,
                () -> MosaicOperations.runApart("lmv test", new LibraryCalls.Key("throws"), 0,
                        MosaicOperations.UNWATCHED, () -> {
                    throw new IllegalArgumentException("from the call");
                }));
        assertEquals("from the call", thrown.getMessage());
        assertEquals(Integer.valueOf(7), MosaicOperations.runApart("lmv test", new LibraryCalls.Key("seven"), 1,
                MosaicOperations.UNWATCHED, () -> 7));
    }

    /** Pieces grow at most twofold, and shrink to fit the time a piece should take. */
    @Test
    void pacerFitsPiecesToTheirTime() {
        MosaicOperations.Pacer pacer = new MosaicOperations.Pacer(1);
        assertEquals(1, pacer.next(100));
        pacer.took(1, 1_000_000);
        assertEquals(2, pacer.next(100));
        pacer.took(2, 2_000_000);
        assertEquals(4, pacer.next(100));
        pacer.took(4, 4 * MosaicOperations.PIECE_NANOS);
        assertEquals(1, pacer.next(100));
        pacer.took(1, 1);
        assertEquals(2, pacer.next(100));
        assertEquals(3, pacer.next(3));
    }

    /** A region receives what the whole frame's diffusion gives there; the rest stays as it was. */
    @ParameterizedTest
    @CsvSource({"0,0,61,47,3", "1,1,59,45,3", "9,7,13,11,1", "9,7,13,11,4", "17,13,1,1,2", "45,30,16,17,3",
            "0,0,61,1,2"})
    void diffusionOfARegionIsTheWholeFramesThere(int x, int y, int w, int h, int iterations) {
        short[] input = frame(W, H, 4);
        short[] guide = frame(W, H, 5);
        int[] whole = new int[input.length];
        int[] unsigned = new int[input.length];
        for (int k = 0; k < input.length; k++) {
            unsigned[k] = input[k] & 0xFFFF;
        }
        LmvNativeMethods.nativeAnisotropicDiffusion(unsigned, guide, W, H, iterations, 150, 600, whole);
        short[] pixels = input.clone();
        Rectangle region = new Rectangle(x, y, w, h);
        assertTrue(MosaicOperations.anisotropicDiffusion(pixels, guide, W, H, region, iterations, 150, 600,
                MosaicOperations.UNWATCHED));
        for (int row = 0; row < H; row++) {
            for (int column = 0; column < W; column++) {
                int k = row * W + column;
                int expected = region.contains(column, row) ? whole[k] : input[k] & 0xFFFF;
                assertEquals(expected, pixels[k] & 0xFFFF, "sample (" + column + ", " + row + ")");
            }
        }
    }

    @Test
    void diffusionGuidedByTheImageItself() {
        short[] input = frame(W, H, 6);
        int[] unsigned = new int[input.length];
        for (int k = 0; k < input.length; k++) {
            unsigned[k] = input[k] & 0xFFFF;
        }
        int[] expected = new int[input.length];
        LmvNativeMethods.nativeAnisotropicDiffusion(unsigned, input, W, H, 5, 200, 800, expected);
        short[] pixels = input.clone();
        assertTrue(MosaicOperations.anisotropicDiffusion(pixels, null, W, H, new Rectangle(W, H), 5, 200, 800,
                MosaicOperations.UNWATCHED));
        for (int k = 0; k < input.length; k++) {
            assertEquals(expected[k], pixels[k] & 0xFFFF);
        }
    }

    @ParameterizedTest
    @CsvSource({"9,7,13,11,1", "10,8,1,1,4", "0,0,61,47,100"})
    void diffusionAreaStartsAtEvenColumnAndRowAndHoldsTheRegion(int x, int y, int w, int h, int iterations) {
        Rectangle region = new Rectangle(x, y, w, h);
        Rectangle area = MosaicOperations.diffusionArea(W, H, region, iterations);
        assertEquals(0, area.x % 2);
        assertEquals(0, area.y % 2);
        assertTrue(area.contains(region));
        assertTrue(new Rectangle(W, H).contains(area));
    }

    @ParameterizedTest
    @CsvSource({"4,-2", "0,0", "-6,6", "2,2"})
    void alignmentFindsTheShiftAndTheMoveUndoesIt(int dx, int dy) {
        int width = 96;
        int height = 80;
        short[] reference = frame(width, height, 7);
        // The target shows the reference's content moved by (dx, dy): target(x + dx, y + dy) = reference(x, y).
        short[] target = new short[reference.length];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int sx = x - dx;
                int sy = y - dy;
                target[y * width + x] = sx >= 0 && sx < width && sy >= 0 && sy < height ? reference[sy * width + sx] : 0;
            }
        }
        int[] shift = MosaicOperations.alignmentShift(reference, target, width, height, 8, 3);
        int[] direct = new int[2];
        LmvNativeMethods.nativeComputeAlignment(reference, target, width - 16, height - 16, 8, 1, direct);
        assertArrayEquals(direct, shift);
        assertArrayEquals(new int[] {dx, dy}, shift);

        // Moved back, each sample is the reference's where the target covered it, else 0.
        MosaicOperations.moveBy(target, width, height, dx, dy);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                boolean covered = x + dx >= 0 && x + dx < width && y + dy >= 0 && y + dy < height;
                assertEquals(covered ? reference[y * width + x] : 0, target[y * width + x], "(" + x + ", " + y + ")");
            }
        }
    }

    @Test
    void moveLeavesUncoveredSamplesZero() {
        short[] pixels = new short[6 * 4];
        Arrays.fill(pixels, (short) 7);
        MosaicOperations.moveBy(pixels, 6, 4, 2, -2);
        // The sample at (x + 2, y - 2) goes to (x, y): the two right columns and the two top rows are uncovered.
        short[] expected = {
            0, 0, 0, 0, 0, 0,
            0, 0, 0, 0, 0, 0,
            7, 7, 7, 7, 0, 0,
            7, 7, 7, 7, 0, 0};
        assertArrayEquals(expected, pixels);
    }

    @ParameterizedTest
    @CsvSource({"0,3", "0.001,3", "0.25,3", "0.26,5", "0.99,9", "1,9"})
    void percentileIsTheSmallestValueThatEnoughSamplesDoNotExceed(double fraction, int expected) {
        short[] samples = {9, 3, 5, 5, 3, 7, 5, 3, 9, 5, 7, 5};
        // Sorted: 3 3 3 5 5 5 5 5 7 7 9 9; a quarter is three samples.
        assertEquals(expected, MosaicOperations.percentile(samples, fraction));
        assertEquals(65535, MosaicOperations.percentile(new short[] {(short) 65535, 0}, 1));
    }

    @Test
    void levelsAreOneNumberOrFour() {
        assertArrayEquals(new double[] {512, 512, 512, 512}, MosaicOperations.levels("512"));
        assertArrayEquals(new double[] {127, 128, 128.5, 127}, MosaicOperations.levels(" 127, 128 ,128.5,127 "));
        for (String bad : new String[] {"", "1,2", "1,2,3,4,5", "a", "1,,2,3", "70000", "-1", "NaN", "1,2,3,x"}) {
            assertThrows(IllegalArgumentException.class, () -> MosaicOperations.levels(bad), bad);
        }
    }

    /**
     * The levels a dialog offers are levels its checks take, black below white, on any image:
     * also where 0.1 % and 99.9 % of the samples meet (saturated, constant, black).
     */
    @ParameterizedTest
    @CsvSource({"65535,65535,65534,65535", "1000,1000,1000,1001", "0,0,0,1", "0,65535,0,65535", "7,9,7,9"})
    void offeredLevelsAreTakenOnAnyImage(int most, int rest, int black, int white) {
        short[] samples = new short[10_000];
        Arrays.fill(samples, (short) most);
        Arrays.fill(samples, 0, 5_000, (short) rest);
        int[] offered = MosaicOperations.offeredLevels(samples);
        assertArrayEquals(new int[] {Math.min(black, white), Math.max(black, white)}, offered);
        assertTrue(MosaicOperations.levels(String.valueOf(offered[0]))[0] < MosaicOperations.levels(
                String.valueOf(offered[1]))[0]);
    }
}
