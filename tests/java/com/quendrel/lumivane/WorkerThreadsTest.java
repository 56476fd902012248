package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;
import java.util.concurrent.CyclicBarrier;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.condition.EnabledOnOs;
import org.junit.jupiter.api.condition.OS;

/**
 * Callers of one copy of the module share its pool of worker threads: however many Java threads
 * call at once, that copy adds at most one thread fewer than there are processors to the process;
 * and idle workers end, so that class loaders that came and went (each with a copy of its own)
 * leave none behind.
 */
class WorkerThreadsTest {
    private static final String WORKER_NAME = "lmv-worker";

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

    /**
     * What an application server's redeploy or ImageJ's Refresh Menus does: class loaders over the
     * jar, each of which loads its own copy of the module (and so has a pool of its own), calls it
     * once, and is dropped. Once idle, every copy's workers end; a later call is as exact as before.
     */
    @Test
    @EnabledOnOs(OS.LINUX)
    void classLoadersThatCameAndWentLeaveNoWorkersBehind() throws Exception {
        int width = 1200;
        int height = 800;
        short[] input = TestFrames.random(width * height, 11);
        short[] expected = new short[input.length];
        LmvNativeMethods.nativeBoxBlur(input, expected, width, height, 5, 5, 0, 0, width, height, 3, 2);

        URL jar = ToolFiles.libraryJar().toUri().toURL();
        for (int round = 0; round < 10; round++) {
            try (URLClassLoader loader = new URLClassLoader(new URL[] {jar}, ClassLoader.getPlatformClassLoader())) {
                Class<?> methods = Class.forName("com.quendrel.lumivane.LmvNativeMethods", true, loader);
                Method blur = methods.getMethod("nativeBoxBlur", short[].class, short[].class, int.class, int.class,
                        int.class, int.class, int.class, int.class, int.class, int.class, int.class, int.class);
                short[] output = new short[input.length];
                blur.invoke(null, input, output, width, height, 5, 5, 0, 0, width, height, 3, 2);
                assertArrayEquals(expected, output, "class loader " + round);
            }
        }
        assumeTrue(Runtime.getRuntime().availableProcessors() > 1, "one processor: the library starts no workers");
        assumeTrue(workerThreads() > 0, "this system does not show thread names");

        long deadline = System.nanoTime() + 20_000_000_000L;
        while (workerThreads() > 0 && System.nanoTime() < deadline) {
            Thread.sleep(100);
        }
        assertEquals(0, workerThreads(), "worker threads left after 20 s without calls");

        short[] again = new short[input.length];
        LmvNativeMethods.nativeBoxBlur(input, again, width, height, 5, 5, 0, 0, width, height, 3, 2);
        assertArrayEquals(expected, again, "the first call after the workers ended");
        assertTrue(workerThreads() > 0, "that call started workers again");
    }

    private static int workerThreads() throws IOException {
        int count = 0;
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Path.of("/proc/self/task"))) {
            for (Path task : tasks) {
                try {
                    if (Files.readString(task.resolve("comm")).trim().equals(WORKER_NAME)) {
                        count++;
                    }
                } catch (IOException gone) {
                    // the thread ended while it was listed
                }
            }
        }
        return count;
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
