package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;
import java.util.concurrent.CyclicBarrier;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.condition.EnabledOnOs;
import org.junit.jupiter.api.condition.OS;

/**
 * Callers share one pool of the library's worker threads: however many Java threads call at
 * once, the library adds at most one thread fewer than there are processors to the process.
 */
class WorkerThreadsTest {
    private static final int WIDTH = 400;
    private static final int HEIGHT = 300;

    @Test
    @EnabledOnOs(OS.LINUX)
    void manyConcurrentCallersShareOneBoundedPool() throws Exception {
        short[] input = new short[WIDTH * HEIGHT];
        Random random = new Random(7);
        for (int k = 0; k < input.length; k++) {
            input[k] = (short) random.nextInt(65536);
        }
        double[] black = {0, 0, 0, 0};
        double[] white = {65535, 65535, 65535, 65535};
        short[] expected = new short[input.length];
        LmvNativeMethods.nativeBilateralDenoise(input, input, WIDTH, HEIGHT, 0, 0, WIDTH, HEIGHT, 2, black, white,
                expected);

        int processors = Runtime.getRuntime().availableProcessors();
        int callers = 3 * processors + 8;
        CyclicBarrier start = new CyclicBarrier(callers + 1);
        CyclicBarrier counted = new CyclicBarrier(callers + 1);
        long before = threadsInProcess();
        short[][] outputs = new short[callers][input.length];
        Thread[] threads = new Thread[callers];
        for (int c = 0; c < callers; c++) {
            short[] output = outputs[c];
            threads[c] = new Thread(() -> {
                try {
                    start.await();
                    for (int round = 0; round < 3; round++) {
                        LmvNativeMethods.nativeBilateralDenoise(input, input, WIDTH, HEIGHT, 0, 0, WIDTH, HEIGHT, 2,
                                black, white, output);
                    }
                    counted.await();  // alive until the threads have been counted
                } catch (Exception e) {
                    throw new AssertionError(e);
                }
            });
            threads[c].start();
        }
        start.await();
        // Wait for the calls to end while every caller is still alive, then count.
        while (counted.getNumberWaiting() < callers) {
            Thread.sleep(5);
        }
        long added = threadsInProcess() - before - callers;
        counted.await();
        for (Thread thread : threads) {
            thread.join();
        }
        for (short[] output : outputs) {
            assertArrayEquals(expected, output);
        }
        // A few threads of the JVM's own (compiler threads, for one) may come and go meanwhile.
        int slack = 4;
        assertTrue(added <= Math.max(0, processors - 1) + slack,
                added + " threads added besides " + callers + " concurrent callers on " + processors + " processors");
    }

    private static long threadsInProcess() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("Threads:")) {
                return Long.parseLong(line.substring("Threads:".length()).trim());
            }
        }
        throw new IOException("no thread count in /proc/self/status");
    }
}
