package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class AnisotropicDiffusionTest {
    private static final int UNTOUCHED = -77;

    /** One call with an output array of three elements more than the frame, which is returned. */
    private static int[] diffuse(int[] input, short[] guide, int width, int height, int iterations, int kappaBase,
            int kappaRange) {
        int[] output = filled(Math.max(0, width) * Math.max(0, height) + 3, UNTOUCHED);
        LmvNativeMethods.nativeAnisotropicDiffusion(input, guide, width, height, iterations, kappaBase, kappaRange,
                output);
        return output;
    }

    private static int[] expected(int[] input, short[] guide, int width, int height, int iterations, int kappaBase,
            int kappaRange) {
        return PlainDiffusion.diffuse(input, guide, width, height, iterations, kappaBase, kappaRange,
                filled(Math.max(0, width) * Math.max(0, height) + 3, UNTOUCHED));
    }

    private static int[] filled(int length, int value) {
        int[] values = new int[length];
        Arrays.fill(values, value);
        return values;
    }

    private static short[] guideOf(int length, int value) {
        short[] guide = new short[length];
        Arrays.fill(guide, (short) value);
        return guide;
    }

    /** Samples from {@code low} to {@code high}, both included. */
    private static int[] randomInts(int length, long seed, int low, int high) {
        Random random = new Random(seed);
        int[] values = new int[length];
        for (int k = 0; k < length; k++) {
            values[k] = low + random.nextInt(high - low + 1);
        }
        return values;
    }

    private static int[] row(int[] frame, int width, int y) {
        return Arrays.copyOfRange(frame, y * width, (y + 1) * width);
    }

    @Test
    void isolatedValueMovesAQuarterOfTheWayEachIteration() {
        int[] input = filled(25, 100);
        input[12] = 200;
        short[] guide = new short[25];
        int[] once = diffuse(input, guide, 5, 5, 1, 100, 0);
        int[] twice = diffuse(input, guide, 5, 5, 2, 100, 0);
        int[] expectedOnce = Arrays.copyOf(input, 28);
        Arrays.fill(expectedOnce, 25, 28, UNTOUCHED);
        expectedOnce[12] = 175;
        int[] expectedTwice = expectedOnce.clone();
        expectedTwice[12] = 156;
        assertArrayEquals(expectedOnce, once);
        assertArrayEquals(expectedTwice, twice);
    }

    static Stream<Arguments> edge() {
        int[] sharp = {100, 100, 101, 1098, 1100};
        int[] soft = {100, 119, 158, 1032, 1100};
        return Stream.of(Arguments.of(100, 0, 0, sharp), Arguments.of(1000, 0, 0, soft),
                Arguments.of(100, 900, 65535, sharp), Arguments.of(100, 900, 0, soft));
    }

    @ParameterizedTest(name = "kappaBase {0}, kappaRange {1}, guide {2}")
    @MethodSource
    void edge(int kappaBase, int kappaRange, int guide, int[] middleRow) {
        int[] input = new int[25];
        for (int k = 0; k < 25; k++) {
            input[k] = k % 5 < 3 ? 100 : 1100;
        }
        int[] output = diffuse(input, guideOf(25, guide), 5, 5, 1, kappaBase, kappaRange);
        assertArrayEquals(middleRow, row(output, 5, 2));
        assertArrayEquals(new int[] {100, 100, 100, 1100, 1100}, row(output, 5, 0));
    }

    // width, height, iterations, kappaBase, kappaRange, guide (-1: random), lowest and highest input
    static Stream<Arguments> randomFrames() {
        return Stream.of(
                Arguments.of(37, 21, 3, 200, 800, -1, 0, 65535),
                Arguments.of(40, 33, 6, -350, 1200, -1, -2000, 70000),
                Arguments.of(19, 40, 2, 0, 3000, 0, -5, 65540),
                Arguments.of(8, 9, 4, 1500, -1500, 65535, 0, 16383),
                Arguments.of(3, 17, 5, 100, 0, -1, 0, 65535),
                Arguments.of(26, 4, 1, -100, 0, -1, 0, 65535),
                Arguments.of(300, 211, 3, 200, 800, -1, 0, 16383),
                // frames high enough for the passes to run as a wavefront over many steps
                Arguments.of(64, 3000, 20, 200, 800, -1, 0, 16383),
                Arguments.of(1500, 400, 5, 150, 900, -1, 0, 65535));
    }

    @ParameterizedTest(name = "{0} x {1}, {2} iterations, K = {3} + {4} t, guide {5}")
    @MethodSource
    void randomFrames(int width, int height, int iterations, int kappaBase, int kappaRange, int guideValue, int low,
            int high) {
        int[] input = randomInts(width * height, width * 131L + height, low, high);
        short[] guide = guideValue < 0 ? TestFrames.random(width * height, iterations) : guideOf(width * height,
                guideValue);
        int[] actual = diffuse(input, guide, width, height, iterations, kappaBase, kappaRange);
        assertArrayEquals(expected(input, guide, width, height, iterations, kappaBase, kappaRange), actual);
        assertNotEquals(Arrays.toString(diffuse(input, guide, width, height, 0, kappaBase, kappaRange)),
                Arrays.toString(actual));
    }

    @Test
    void callsInWhichNothingMovesGiveTheClampedInput() {
        int width = 23;
        int height = 9;
        int[] input = randomInts(width * height, 5, -70_000, 140_000);
        input[0] = Integer.MIN_VALUE;
        input[1] = Integer.MAX_VALUE;
        input[2] = -5;
        input[3] = 65536;
        short[] guide = TestFrames.random(width * height, 6);
        int[] clamped = filled(width * height + 3, UNTOUCHED);
        for (int k = 0; k < input.length; k++) {
            clamped[k] = Math.max(0, Math.min(65535, input[k]));
        }
        assertArrayEquals(clamped, diffuse(input, guide, width, height, 0, 200, 800));
        assertArrayEquals(clamped, diffuse(input, guide, width, height, Integer.MIN_VALUE, 200, 800));
        assertArrayEquals(clamped, diffuse(input, guide, width, height, 4, 0, 0));
        int[] column = Arrays.copyOf(clamped, height + 3);
        Arrays.fill(column, height, height + 3, UNTOUCHED);
        assertArrayEquals(column, diffuse(input, guide, 1, height, 5, 200, 800));
        int[] twoRows = Arrays.copyOf(clamped, 2 * width + 3);
        Arrays.fill(twoRows, 2 * width, 2 * width + 3, UNTOUCHED);
        assertArrayEquals(twoRows, diffuse(input, guide, width, 2, 5, 200, 800));
        int[] threeByThree = Arrays.copyOf(clamped, 12);
        Arrays.fill(threeByThree, 9, 12, UNTOUCHED);
        assertArrayEquals(threeByThree, diffuse(input, guide, 3, 3, 5, 200, 800));
    }

    @Test
    void framesWithoutPixelsWriteNothing() {
        int[] output = filled(6, UNTOUCHED);
        LmvNativeMethods.nativeAnisotropicDiffusion(new int[0], new short[0], 0, 0, 3, 200, 800, output);
        assertArrayEquals(filled(6, UNTOUCHED), output);
        LmvNativeMethods.nativeAnisotropicDiffusion(new int[0], new short[0], -2, 0, 3, 200, 800, output);
        assertArrayEquals(filled(6, UNTOUCHED), output);
        for (int[] size : new int[][] {{2, -3}, {-2, -3}, {Integer.MIN_VALUE, 5}}) {
            assertThrows(IllegalArgumentException.class, () -> LmvNativeMethods.nativeAnisotropicDiffusion(new int[0],
                    new short[0], size[0], size[1], 3, 200, 800, output));
        }
        assertArrayEquals(filled(6, UNTOUCHED), output);
    }

    /**
     * One array as input and output gives the result of two distinct arrays: on a small frame, and
     * on a high one whose last pass writes rows of the array while the first still reads rows below.
     */
    @ParameterizedTest(name = "{0} x {1}")
    @MethodSource
    void oneArrayAsInputAndOutputGivesTheResultOfDistinctArrays(int width, int height, int[] iterationCounts) {
        int[] input = randomInts(width * height, 8, 0, 65535);
        short[] guide = TestFrames.random(width * height, 9);
        for (int iterations : iterationCounts) {
            int[] inPlace = input.clone();
            LmvNativeMethods.nativeAnisotropicDiffusion(inPlace, guide, width, height, iterations, 300, 700, inPlace);
            assertArrayEquals(Arrays.copyOf(expected(input, guide, width, height, iterations, 300, 700), input.length),
                    inPlace, iterations + " iterations");
        }
    }

    static Stream<Arguments> oneArrayAsInputAndOutputGivesTheResultOfDistinctArrays() {
        return Stream.of(Arguments.of(41, 29, new int[] {1, 2, 3}), Arguments.of(200, 2500, new int[] {1, 2, 7}));
    }

    @Test
    void outOfContractCallsRaiseJavaExceptions() {
        int[] frame = new int[12 * 10];
        short[] guide = new short[12 * 10];
        int[] out = new int[12 * 10];
        NullPointerException nullInput = assertThrows(NullPointerException.class,
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(null, guide, 12, 10, 1, 200, 800, out));
        assertTrue(nullInput.getMessage().contains("input"), nullInput.getMessage());
        NullPointerException nullGuide = assertThrows(NullPointerException.class,
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(frame, null, 12, 10, 1, 200, 800, out));
        assertTrue(nullGuide.getMessage().contains("guide"), nullGuide.getMessage());
        assertThrows(NullPointerException.class,
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(frame, guide, 0, 0, 1, 200, 800, null));
        ArrayIndexOutOfBoundsException shortGuide = assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(frame, new short[119], 12, 10, 1, 200, 800, out));
        assertTrue(shortGuide.getMessage().contains("guide has 119 elements, 120 required"), shortGuide.getMessage());
        assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(new int[5], guide, 12, 10, 1, 200, 800, out));
        assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(frame, guide, 12, 10, 1, 200, 800, new int[3]));
        IllegalArgumentException huge = assertThrows(IllegalArgumentException.class,
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(frame, guide, 70_000, 70_000, 1, 200, 800, out));
        assertTrue(huge.getMessage().contains("nativeAnisotropicDiffusion"), huge.getMessage());
        assertArrayEquals(new int[12 * 10], out);
    }

    @Test
    void callsFromEightThreadsAtOnceGiveTheSerialResults() throws Exception {
        int width = 190;
        int height = 180;  // above the size from which a call uses the whole worker team
        int calls = 16;
        List<int[]> inputs = new ArrayList<>();
        List<int[]> serial = new ArrayList<>();
        for (int k = 0; k < calls; k++) {
            int[] input = randomInts(width * height, 300 + k, 0, 65535);
            inputs.add(input);
            serial.add(diffuse(input, TestFrames.random(width * height, k), width, height, 1 + k % 4, 200, 800));
        }
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<int[]>> results = new ArrayList<>();
            for (int round = 0; round < 3; round++) {
                for (int k = 0; k < calls; k++) {
                    final int call = k;
                    results.add(pool.submit(() -> diffuse(inputs.get(call), TestFrames.random(width * height, call),
                            width, height, 1 + call % 4, 200, 800)));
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
