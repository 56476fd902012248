package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

class BoxBlurTest {
    private static final short PRIOR = (short) 0xBEEF;

    /** The parameters of one call, in the order of the native method. */
    private record Call(int width, int height, int kernelWidth, int kernelHeight, int regionX, int regionY,
            int regionWidth, int regionHeight, int colourClasses, int iterations) {
        void run(short[] input, short[] output) {
            LmvNativeMethods.nativeBoxBlur(input, output, width, height, kernelWidth, kernelHeight, regionX, regionY,
                    regionWidth, regionHeight, colourClasses, iterations);
        }

        /** The native result in an output array {@code extra} elements longer than the frame. */
        short[] blur(short[] input, int extra) {
            short[] output = new short[Math.max(0, width * height) + extra];
            Arrays.fill(output, PRIOR);
            run(input, output);
            return output;
        }
    }

    private static short[] samples(int... values) {
        short[] s = new short[values.length];
        for (int k = 0; k < values.length; k++) {
            s[k] = (short) values[k];
        }
        return s;
    }

    @Test
    void workedExamples() {
        short[] twoRows = samples(0, 10, 30, 20, 90, 40, 60, 5, 0, 7, 30, 1);
        assertArrayEquals(samples(10, 13, 40, 23, 70, 33, 40, 5, 30, 4, 20, 3),
                new Call(6, 2, 3, 1, 0, 0, 6, 2, 3, 1).blur(twoRows, 0));
        assertArrayEquals(samples(10, 10, 40, 20, 70, 40, 60, 5, 0, 7, 30, 1),
                new Call(6, 2, 3, 1, 0, 0, 6, 2, 1, 1).blur(twoRows, 0));
        short[] fourRows = samples(0, 10, 30, 20, 90, 40, 60, 5, 0, 7, 30, 1, 12, 100, 3, 50, 9, 8, 6, 6, 6, 6, 6, 6);
        assertArrayEquals(samples(9, 10, 29, 20, 49, 40, 60, 5, 0, 7, 30, 1, 9, 100, 18, 50, 28, 8, 6, 6, 6, 6, 6, 6),
                new Call(6, 4, 3, 3, 0, 0, 6, 4, 1, 1).blur(fourRows, 0));
        // Plane rows 7, 50, 90 (kernelWidth 4 acts as 5) and 65535, 65535, 0 at the even columns.
        assertArrayEquals(samples(32, 1, 48, 2, 65, 3), new Call(6, 1, 4, 1, 0, 0, 6, 1, 1, 1)
                .blur(samples(7, 1, 50, 2, 90, 3), 0));
        assertArrayEquals(samples(65535, 4, 43690, 4, 21845, 4), new Call(6, 1, 3, 1, 0, 0, 6, 1, 1, 1)
                .blur(samples(65535, 4, 65535, 4, 0, 4), 0));
    }

    @Test
    void randomFramesMatchAPlainJavaReference() {
        Random random = new Random(31);
        for (int trial = 0; trial < 150; trial++) {
            int width = 1 + random.nextInt(64);
            int height = 1 + random.nextInt(48);
            int regionX = random.nextInt(width);
            int regionY = random.nextInt(height);
            Call call = new Call(width, height, random.nextInt(12) - 1, random.nextInt(12) - 1, regionX, regionY,
                    1 + random.nextInt(width - regionX), 1 + random.nextInt(height - regionY), random.nextInt(6) - 1,
                    random.nextInt(5));
            short[] input = TestFrames.random(width * height, trial);
            assertArrayEquals(reference(call, input, 2), call.blur(input, 2), call.toString());
        }
    }

    @Test
    void largeFramesMatchAPlainJavaReference() {
        Call[] calls = {
            new Call(1600, 300, 31, 31, 0, 0, 1600, 300, 3, 1),
            new Call(1601, 301, 5, 9, 3, 1, 1597, 299, 2, 3),
        };
        for (Call call : calls) {
            short[] input = TestFrames.random(call.width() * call.height(), call.width());
            assertArrayEquals(reference(call, input, 1), call.blur(input, 1), call.toString());
        }
    }

    @Test
    void countParametersBelowOneGiveTheCopyWhateverTheRegion() {
        short[] input = TestFrames.random(10 * 8, 5);
        short[] copy = Arrays.copyOf(input, 10 * 8 + 3);
        Arrays.fill(copy, 10 * 8, copy.length, PRIOR);
        Call[] calls = {
            new Call(10, 8, 3, 3, 0, 0, 10, 8, 0, 1),
            new Call(10, 8, 3, 3, 0, 0, 10, 8, 3, 0),
            new Call(10, 8, 3, 3, 0, 0, 0, 8, 3, 1),
            new Call(10, 8, 3, 3, 0, 0, 10, -1, 3, 1),
            new Call(10, 8, -7, 3, -5, 90, 400, 400, 3, 0),
        };
        for (Call call : calls) {
            assertArrayEquals(copy, call.blur(input, 3), call.toString());
        }
    }

    @Test
    void outOfContractCallsRaiseJavaExceptions() {
        short[] frame = new short[20 * 10];
        short[] out = new short[20 * 10];
        Call call = new Call(20, 10, 3, 3, 2, 2, 16, 6, 3, 1);
        NullPointerException npe = assertThrows(NullPointerException.class, () -> call.run(null, out));
        assertTrue(npe.getMessage().contains("input"), npe.getMessage());
        assertThrows(NullPointerException.class, () -> call.run(frame, null));
        ArrayIndexOutOfBoundsException shortOutput = assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> call.run(frame, new short[199]));
        assertTrue(shortOutput.getMessage().contains("output has 199 elements, 200 required"),
                shortOutput.getMessage());
        assertThrows(IllegalArgumentException.class,
                () -> new Call(70_000, 70_000, 3, 3, 0, 0, 1, 1, 3, 1).run(frame, out));
        IllegalArgumentException region = assertThrows(IllegalArgumentException.class,
                () -> new Call(20, 10, 3, 3, 5, 2, 16, 6, 3, 1).run(frame, out));
        assertTrue(region.getMessage().contains("columns 5 .. 20 and rows 2 .. 7"), region.getMessage());
        assertTrue(region.getMessage().contains("columns 0 .. 19 and rows 0 .. 9"), region.getMessage());
        Executable[] more = {
            () -> new Call(20, 10, 3, 3, -1, 0, 4, 4, 3, 1).run(frame, out),
            () -> new Call(20, 10, 3, 3, 0, 7, 4, 4, 3, 1).run(frame, out),
            () -> new Call(20, 10, 3, 3, Integer.MAX_VALUE, 0, Integer.MAX_VALUE, 4, 3, 1).run(frame, out),
            () -> new Call(20, 10, -2, 3, 0, 0, 4, 4, 3, 1).run(frame, out),
            () -> new Call(20, 10, 3, Integer.MIN_VALUE, 0, 0, 4, 4, 3, 1).run(frame, out),
        };
        for (Executable e : more) {
            assertThrows(IllegalArgumentException.class, e);
        }
    }

    @Test
    void oneArrayAsInputAndOutputGivesTheBlurOfWhatItHeld() {
        Call call = new Call(80, 120, 7, 5, 1, 2, 78, 116, 3, 2);
        short[] frame = TestFrames.random(80 * 120, 17);
        short[] expected = reference(call, frame, 0);
        call.run(frame, frame);
        assertArrayEquals(expected, frame);
    }

    @Test
    void callsFromEightThreadsAtOnceGiveTheSerialResults() throws Exception {
        int calls = 24;
        List<Call> parameters = new ArrayList<>();
        List<short[]> inputs = new ArrayList<>();
        List<short[]> serial = new ArrayList<>();
        for (int k = 0; k < calls; k++) {
            Call call = new Call(300, 200, 3 + 2 * (k % 7), 1 + 4 * (k % 3), k % 5, k % 3, 290, 190, 1 + k % 3,
                    1 + k % 2);
            short[] input = TestFrames.random(300 * 200, 300 + k);
            parameters.add(call);
            inputs.add(input);
            serial.add(call.blur(input, 0));
        }
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<short[]>> results = new ArrayList<>();
            for (int round = 0; round < 3; round++) {
                for (int k = 0; k < calls; k++) {
                    final int call = k;
                    results.add(pool.submit(() -> parameters.get(call).blur(inputs.get(call), 0)));
                }
            }
            for (int k = 0; k < results.size(); k++) {
                assertArrayEquals(serial.get(k % calls), results.get(k).get());
            }
        } finally {
            pool.shutdownNow();
        }
    }

    // ------------------------------------------------------------------------------------
    // The blur as defined, plainly: copy, split into planes, horizontal then vertical running
    // means per iteration, merge. Sums are long, so any window length gives the exact mean.

    private static short[] reference(Call c, short[] input, int extra) {
        short[] output = new short[Math.max(0, c.width() * c.height()) + extra];
        Arrays.fill(output, PRIOR);
        System.arraycopy(input, 0, output, 0, Math.max(0, c.width() * c.height()));
        if (c.colourClasses() < 1 || c.regionWidth() < 1 || c.regionHeight() < 1 || c.iterations() < 1) {
            return output;
        }
        int rx = c.kernelWidth() / 2;
        int ry = c.kernelHeight() / 2;
        for (int py = 0; py < 2; py++) {
            for (int px = 0; px < 2; px++) {
                int pw = px == 0 ? (c.regionWidth() + 1) / 2 : c.regionWidth() / 2;
                int ph = py == 0 ? (c.regionHeight() + 1) / 2 : c.regionHeight() / 2;
                int colourClass = ((c.regionX() + px) & 1) + ((c.regionY() + py) & 1);
                if (colourClass >= c.colourClasses() || pw == 0 || ph == 0) {
                    continue;
                }
                int[][] plane = new int[ph][pw];
                for (int j = 0; j < ph; j++) {
                    for (int i = 0; i < pw; i++) {
                        plane[j][i] = input[(c.regionY() + py + 2 * j) * c.width() + c.regionX() + px + 2 * i] & 0xFFFF;
                    }
                }
                for (int it = 0; it < c.iterations(); it++) {
                    int[][] across = new int[ph][pw];
                    for (int j = 0; j < ph; j++) {
                        for (int i = 0; i < pw; i++) {
                            long sum = 0;
                            for (int k = -rx; k <= rx; k++) {
                                sum += plane[j][Math.min(Math.max(i + k, 0), pw - 1)];
                            }
                            across[j][i] = (int) (sum / (2L * rx + 1));
                        }
                    }
                    for (int j = 0; j < ph; j++) {
                        for (int i = 0; i < pw; i++) {
                            long sum = 0;
                            for (int k = -ry; k <= ry; k++) {
                                sum += across[Math.min(Math.max(j + k, 0), ph - 1)][i];
                            }
                            plane[j][i] = (int) (sum / (2L * ry + 1));
                        }
                    }
                }
                for (int j = 0; j < ph; j++) {
                    for (int i = 0; i < pw; i++) {
                        output[(c.regionY() + py + 2 * j) * c.width() + c.regionX() + px + 2 * i] = (short) plane[j][i];
                    }
                }
            }
        }
        return output;
    }
}
