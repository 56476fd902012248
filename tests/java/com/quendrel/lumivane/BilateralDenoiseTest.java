package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class BilateralDenoiseTest {
    private static final double[] ZERO = {0, 0, 0, 0};
    private static final double[] BLACK = {512, 500, 530, 512};
    private static final double[] WHITE = {16383, 12000, 16383, 9000};

    /** One call with an output array that starts as {@code fill}, which is returned. */
    private static short[] denoise(short[] input, short[] guide, int width, int height, int regionX, int regionY,
            int regionWidth, int regionHeight, int radius, double[] black, double[] white, short[] fill) {
        short[] output = fill.clone();
        LmvNativeMethods.nativeBilateralDenoise(input, guide, width, height, regionX, regionY, regionWidth,
                regionHeight, radius, black, white, output);
        return output;
    }

    private static short[] whole(short[] input, short[] guide, int width, int height, int radius, double[] black,
            double[] white) {
        return denoise(input, guide, width, height, 0, 0, width, height, radius, black, white,
                new short[input.length]);
    }

    private static short[] filled(int length, int value) {
        short[] samples = new short[length];
        Arrays.fill(samples, (short) value);
        return samples;
    }

    static Stream<Arguments> workedExample() {
        return Stream.of(
                Arguments.of(65535, 2, new short[] {1003, 7, 1043, 7, 1003}),
                Arguments.of(0, 2, new short[] {1012, 7, 1029, 7, 1012}),
                Arguments.of(65535, 0, new short[] {1000, 7, 1048, 7, 1000}));
    }

    @ParameterizedTest(name = "guide {0}, radius {1}")
    @MethodSource
    void workedExample(int guide, int radius, short[] expected) {
        short[] input = {1000, 7, 1048, 7, 1000};
        assertArrayEquals(expected, whole(input, filled(5, guide), 5, 1, radius, ZERO, ZERO));
    }

    static Stream<Arguments> randomFrames() {
        double nan = Double.NaN;
        return Stream.of(
                Arguments.of(37, 21, 0, 0, 37, 21, 2, BLACK, WHITE),
                Arguments.of(64, 17, 5, 3, 20, 6, 3, BLACK, WHITE),
                Arguments.of(41, 30, -10, 20, 30, 40, 5, new double[] {5000, 0, nan, 100},
                        new double[] {1000, -0.6553500000000001, 200, Double.POSITIVE_INFINITY}),
                Arguments.of(1, 19, 0, 0, 1, 19, 4, BLACK, WHITE),
                Arguments.of(29, 2, 0, 0, 29, 2, 3, BLACK, WHITE));
    }

    @ParameterizedTest(name = "{0} x {1}, region {2} {3} {4} {5}, radius {6}")
    @MethodSource
    void randomFrames(int width, int height, int regionX, int regionY, int regionWidth, int regionHeight, int radius,
            double[] black, double[] white) {
        short[] input = TestFrames.random(width * height, width * 31L + height);
        short[] guide = TestFrames.random(width * height, radius);
        short[] fill = filled(width * height + 3, -3);
        short[] expected = PlainBilateral.denoise(input, guide, width, height, regionX, regionY, regionWidth,
                regionHeight, radius, black, white, fill);
        short[] actual = denoise(input, guide, width, height, regionX, regionY, regionWidth, regionHeight, radius,
                black, white, fill);
        assertArrayEquals(expected, actual);
        assertNotEquals(Arrays.toString(input), Arrays.toString(Arrays.copyOf(actual, input.length)));
    }

    /** Each phase plane alternates between two values, so every filtered sample moves. */
    @Test
    void windowReachesFourColumnsBeforeAndEightAfterTheRegion() {
        int width = 44;
        int height = 16;
        short[] input = new short[width * height];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                input[y * width + x] = (short) (1000 + 1000 * ((x / 2 + y / 2) % 2) + 10 * (x % 2));
            }
        }
        short[] output = denoise(input, new short[input.length], width, height, 10, 0, 20, height, 2, ZERO, ZERO,
                new short[input.length]);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                boolean filtered = x >= 6 && x <= 37;
                assertEquals(filtered, output[y * width + x] != input[y * width + x], "column " + x + ", row " + y);
            }
        }
    }

    @Test
    void parametersThatLeaveNothingToComputeCopyOrKeepTheOutput() {
        int width = 23;
        int height = 9;
        short[] input = TestFrames.random(width * height, 5);
        short[] guide = TestFrames.random(width * height, 6);
        short[] fill = filled(width * height + 4, 77);
        short[] copy = Arrays.copyOf(input, fill.length);
        for (int k = input.length; k < copy.length; k++) {
            copy[k] = 77;
        }
        assertArrayEquals(copy, denoise(input, guide, width, height, 0, 0, width, height, -1, BLACK, WHITE, fill));
        assertArrayEquals(copy, denoise(input, guide, width, height, 0, 0, width, height, 0, BLACK, WHITE, fill));
        // Radius 1 reaches no other sample of the pixel's own phase.
        assertArrayEquals(copy, denoise(input, guide, width, height, 0, 0, width, height, 1, BLACK, WHITE, fill));
        assertArrayEquals(copy, denoise(input, guide, width, height, width + 4, 0, 5, height, 3, BLACK, WHITE, fill));
        assertArrayEquals(copy, denoise(input, guide, width, height, 0, -30, width, 17, 3, BLACK, WHITE, fill));
        assertArrayEquals(fill, denoise(input, guide, 0, height, 0, 0, width, height, 3, BLACK, WHITE, fill));
        assertArrayEquals(fill, denoise(new short[0], new short[0], width, -1, 0, 0, width, height, 3, BLACK, WHITE,
                fill));
        short[] one = {(short) 40000};
        assertArrayEquals(one, whole(one, new short[1], 1, 1, 6, BLACK, WHITE));
    }

    /** The same array as input and output, or as guide and output, gives the distinct-array result. */
    @Test
    void anArrayPassedTwiceGivesTheResultOfDistinctArrays() {
        int width = 40;
        int height = 26;
        short[] input = TestFrames.random(width * height, 8);
        short[] guide = TestFrames.random(width * height, 9);
        short[] distinct = whole(input, guide, width, height, 4, BLACK, WHITE);
        assertNotEquals(Arrays.toString(input), Arrays.toString(distinct));

        short[] inPlace = input.clone();
        LmvNativeMethods.nativeBilateralDenoise(inPlace, guide, width, height, 0, 0, width, height, 4, BLACK, WHITE,
                inPlace);
        assertArrayEquals(distinct, inPlace);

        short[] guideInOutput = guide.clone();
        LmvNativeMethods.nativeBilateralDenoise(input, guideInOutput, width, height, 0, 0, width, height, 4, BLACK,
                WHITE, guideInOutput);
        assertArrayEquals(distinct, guideInOutput);

        short[] self = input.clone();
        LmvNativeMethods.nativeBilateralDenoise(self, self, width, height, 0, 0, width, height, 4, BLACK, WHITE, self);
        assertArrayEquals(whole(input, input, width, height, 4, BLACK, WHITE), self);
    }

    @Test
    void outOfContractCallsRaiseJavaExceptions() {
        short[] frame = new short[12 * 10];
        short[] out = new short[12 * 10];
        NullPointerException nullGuide = assertThrows(NullPointerException.class,
                () -> LmvNativeMethods.nativeBilateralDenoise(frame, null, 12, 10, 0, 0, 12, 10, 2, BLACK, WHITE, out));
        assertTrue(nullGuide.getMessage().contains("guide"), nullGuide.getMessage());
        NullPointerException nullLevels = assertThrows(NullPointerException.class,
                () -> LmvNativeMethods.nativeBilateralDenoise(frame, frame, 12, 10, 0, 0, 12, 10, 2, BLACK, null, out));
        assertTrue(nullLevels.getMessage().contains("whiteLevels"), nullLevels.getMessage());
        assertThrows(NullPointerException.class,
                () -> LmvNativeMethods.nativeBilateralDenoise(frame, frame, 12, 10, 0, 0, 12, 10, 2, BLACK, WHITE, null));
        ArrayIndexOutOfBoundsException shortOutput = assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> LmvNativeMethods.nativeBilateralDenoise(frame, frame, 12, 10, 0, 0, 12, 10, 2, BLACK, WHITE,
                        new short[119]));
        assertTrue(shortOutput.getMessage().contains("output has 119 elements, 120 required"),
                shortOutput.getMessage());
        ArrayIndexOutOfBoundsException shortLevels = assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> LmvNativeMethods.nativeBilateralDenoise(frame, frame, 12, 10, 0, 0, 12, 10, 2, new double[3],
                        WHITE, out));
        assertTrue(shortLevels.getMessage().contains("blackLevels has 3 elements, 4 required"),
                shortLevels.getMessage());
        assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> LmvNativeMethods.nativeBilateralDenoise(new short[5], frame, 12, 10, 0, 0, 12, 10, 2, BLACK,
                        WHITE, out));
        assertThrows(IllegalArgumentException.class,
                () -> LmvNativeMethods.nativeBilateralDenoise(frame, frame, 70_000, 70_000, 0, 0, 1, 1, 2, BLACK,
                        WHITE, out));
        assertArrayEquals(new short[12 * 10], out);
    }

    @Test
    void radiiFarBeyondTheFrameGiveTheDefinedResult() {
        int width = 13;
        int height = 9;
        short[] input = TestFrames.random(width * height, 10);
        short[] guide = TestFrames.random(width * height, 11);
        for (int radius : new int[] {23169, 23170, Integer.MAX_VALUE}) {
            short[] fill = new short[width * height];
            assertArrayEquals(PlainBilateral.denoise(input, guide, width, height, 0, 0, width, height, radius, BLACK,
                    WHITE, fill), whole(input, guide, width, height, radius, BLACK, WHITE), "radius " + radius);
        }
    }

    @Test
    void callsFromEightThreadsAtOnceGiveTheSerialResults() throws Exception {
        int width = 61;
        int height = 47;
        int calls = 24;
        List<short[]> inputs = new ArrayList<>();
        List<short[]> serial = new ArrayList<>();
        for (int k = 0; k < calls; k++) {
            short[] input = TestFrames.random(width * height, 300 + k);
            inputs.add(input);
            serial.add(whole(input, input, width, height, 1 + k % 6, BLACK, WHITE));
        }
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<short[]>> results = new ArrayList<>();
            for (int round = 0; round < 3; round++) {
                for (int k = 0; k < calls; k++) {
                    final int call = k;
                    results.add(pool.submit(() -> whole(inputs.get(call), inputs.get(call), width, height,
                            1 + call % 6, BLACK, WHITE)));
                }
            }
            for (int k = 0; k < results.size(); k++) {
                assertArrayEquals(serial.get(k % calls), results.get(k).get(), "call " + k);
            }
        } finally {
            pool.shutdownNow();
        }
    }
}
