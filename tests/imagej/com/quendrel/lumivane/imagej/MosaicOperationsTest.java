package com.quendrel.lumivane.imagej;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quendrel.lumivane.LmvNativeMethods;
import java.awt.Rectangle;
import java.util.Arrays;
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

    @ParameterizedTest
    @CsvSource({"0,0,61,47", "3,5,20,11", "1,1,1,1", "40,30,21,17"})
    void boxBlurInPlaceIsTheLibrarysBlur(int x, int y, int w, int h) {
        short[] input = frame(W, H, 1);
        short[] expected = new short[input.length];
        LmvNativeMethods.nativeBoxBlur(input, expected, W, H, 5, 3, x, y, w, h, 3, 2);
        short[] pixels = input.clone();
        MosaicOperations.boxBlur(pixels, W, H, new Rectangle(x, y, w, h), 5, 3, 3, 2);
        assertArrayEquals(expected, pixels);
    }

    @ParameterizedTest
    @CsvSource({"0,0,61,47,false", "7,3,20,9,false", "7,3,20,9,true"})
    void bilateralDenoiseIsTheLibrarysDenoise(int x, int y, int w, int h, boolean otherGuide) {
        short[] input = frame(W, H, 2);
        short[] guide = otherGuide ? frame(W, H, 3) : null;
        double[] black = {100, 120, 110, 90};
        double[] white = {5000, 5000, 5200, 4800};
        short[] expected = new short[input.length];
        LmvNativeMethods.nativeBilateralDenoise(input, otherGuide ? guide : input, W, H, x, y, w, h, 3, black, white,
                expected);
        short[] pixels = input.clone();
        MosaicOperations.bilateralDenoise(pixels, guide, W, H, new Rectangle(x, y, w, h), 3, black, white);
        assertArrayEquals(expected, pixels);
        assertFalse(Arrays.equals(input, pixels));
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
        MosaicOperations.anisotropicDiffusion(pixels, guide, W, H, region, iterations, 150, 600);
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
        MosaicOperations.anisotropicDiffusion(pixels, null, W, H, new Rectangle(W, H), 5, 200, 800);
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

    @Test
    void levelsAreOneNumberOrFour() {
        assertArrayEquals(new double[] {512, 512, 512, 512}, MosaicOperations.levels("512"));
        assertArrayEquals(new double[] {127, 128, 128.5, 127}, MosaicOperations.levels(" 127, 128 ,128.5,127 "));
        for (String bad : new String[] {"", "1,2", "1,2,3,4,5", "a", "1,,2,3", "70000", "-1", "NaN", "1,2,3,x"}) {
            assertThrows(IllegalArgumentException.class, () -> MosaicOperations.levels(bad), bad);
        }
    }
}
