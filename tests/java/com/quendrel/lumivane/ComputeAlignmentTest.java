package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class ComputeAlignmentTest {
    private static final int WINDOW = 40;
    private static final int RADIUS = 4;
    private static final int SIDE = WINDOW + 2 * RADIUS;

    private static int[] align(short[] reference, short[] target, int window, int radius, int threads) {
        int[] shift = {-9, -9, -9};
        LmvNativeMethods.nativeComputeAlignment(reference, target, window, window, radius, threads, shift);
        return shift;
    }

    @ParameterizedTest
    @ValueSource(ints = {-2, 0, 2, 4})
    void findsAHorizontalShiftOfTheTarget(int dx) {
        short[] reference = TestFrames.random(SIDE * SIDE, 1);
        short[] target = TestFrames.shifted(reference, SIDE, SIDE, dx, 0, TestFrames.random(SIDE * SIDE, 2));
        assertArrayEquals(new int[] {dx, 0, -9}, align(reference, target, WINDOW, RADIUS, 4));
    }

    @Test
    void findsAVerticalShiftAndLeavesLaterElementsAlone() {
        short[] reference = TestFrames.random(SIDE * SIDE, 3);
        short[] target = TestFrames.shifted(reference, SIDE, SIDE, 0, -2, TestFrames.random(SIDE * SIDE, 4));
        assertArrayEquals(new int[] {0, -2, -9}, align(reference, target, WINDOW, RADIUS, 2));
    }

    @Test
    void parametersThatLeaveNothingToCompareGiveTheZeroShift() {
        short[] frame = TestFrames.random(SIDE * SIDE, 5);
        short[] other = TestFrames.random(SIDE * SIDE, 6);
        assertArrayEquals(new int[] {0, 0, -9}, align(frame, other, WINDOW, -1, 1));
        assertArrayEquals(new int[] {0, 0, -9}, align(frame, other, 0, RADIUS, 1));
        assertArrayEquals(new int[] {0, 0, -9}, align(frame, other, WINDOW, 0, 1));
        assertArrayEquals(new int[] {0, 0, -9}, align(new short[0], new short[0], WINDOW, -5, 1));
    }

    @Test
    void resultDoesNotDependOnTheThreadCount() {
        short[] reference = TestFrames.random(SIDE * SIDE, 7);
        short[] target = TestFrames.shifted(reference, SIDE, SIDE, 2, 2, TestFrames.random(SIDE * SIDE, 8));
        int[] serial = align(reference, target, WINDOW, RADIUS, 1);
        for (int threads : new int[] {Integer.MIN_VALUE, 0, 2, 3, 64, 100_000, Integer.MAX_VALUE}) {
            assertArrayEquals(serial, align(reference, target, WINDOW, RADIUS, threads), "threads " + threads);
        }
    }

    @Test
    void outOfContractCallsRaiseJavaExceptions() {
        short[] frame = new short[SIDE * SIDE];
        int[] shift = new int[2];
        NullPointerException npe = assertThrows(NullPointerException.class,
                () -> LmvNativeMethods.nativeComputeAlignment(frame, null, WINDOW, WINDOW, RADIUS, 1, shift));
        assertTrue(npe.getMessage().contains("target"), npe.getMessage());
        assertThrows(NullPointerException.class,
                () -> LmvNativeMethods.nativeComputeAlignment(frame, frame, WINDOW, WINDOW, RADIUS, 1, null));
        ArrayIndexOutOfBoundsException shortFrame = assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> LmvNativeMethods.nativeComputeAlignment(new short[10], frame, WINDOW, WINDOW, RADIUS, 1, shift));
        assertTrue(shortFrame.getMessage().contains("reference has 10 elements, 2304 required"), shortFrame.getMessage());
        ArrayIndexOutOfBoundsException shortShift = assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> LmvNativeMethods.nativeComputeAlignment(frame, frame, WINDOW, WINDOW, RADIUS, 1, new int[1]));
        assertTrue(shortShift.getMessage().contains("shiftOut has 1 element, 2 required"), shortShift.getMessage());
        assertThrows(IllegalArgumentException.class,
                () -> LmvNativeMethods.nativeComputeAlignment(frame, frame, 70_000, 70_000, RADIUS, 1, shift));
        assertThrows(IllegalArgumentException.class,
                () -> LmvNativeMethods.nativeComputeAlignment(frame, frame, Integer.MAX_VALUE, 1, 1, 1, shift));
    }

    @Test
    void callsFromEightThreadsAtOnceGiveTheSerialResults() throws Exception {
        int calls = 32;
        List<short[]> references = new ArrayList<>();
        List<short[]> targets = new ArrayList<>();
        List<int[]> serial = new ArrayList<>();
        for (int k = 0; k < calls; k++) {
            short[] reference = TestFrames.random(SIDE * SIDE, 100 + k);
            int dx = 2 * (k % 5) - 4;
            int dy = 2 * (k % 3) - 2;
            short[] target = TestFrames.shifted(reference, SIDE, SIDE, dx, dy, TestFrames.random(SIDE * SIDE, 200 + k));
            references.add(reference);
            targets.add(target);
            serial.add(align(reference, target, WINDOW, RADIUS, 1 + k % 4));
            assertArrayEquals(new int[] {dx, dy, -9}, serial.get(k));
        }
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<int[]>> results = new ArrayList<>();
            for (int round = 0; round < 4; round++) {
                for (int k = 0; k < calls; k++) {
                    final int call = k;
                    results.add(pool.submit(() -> align(references.get(call), targets.get(call), WINDOW, RADIUS,
                            1 + call % 4)));
                }
            }
            for (int k = 0; k < results.size(); k++) {
                assertArrayEquals(serial.get(k % calls), results.get(k).get());
            }
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void loaderReportsWhereTheModuleCameFrom() {
        align(new short[0], new short[0], 0, -1, 1);
        assertEquals(LoaderFiles.builtModule().toString(), NativeLibrary.loadedFrom());
    }
}
