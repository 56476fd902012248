package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.condition.EnabledOnOs;
import org.junit.jupiter.api.condition.OS;

/**
 * Many Java threads calling all four methods at once, with the garbage collector kept busy,
 * get exactly the results of the same calls made one after the other; and threads that live
 * for one call each leave neither threads nor memory behind.
 */
class ConcurrencyStressTest {
    /** One in-contract call with its own arrays; run() returns a fresh copy of its result. */
    private interface Call {
        int[] run();
    }

    private static short[] samples(Random random, int length) {
        short[] values = new short[length];
        for (int k = 0; k < length; k++) {
            values[k] = (short) random.nextInt(65536);
        }
        return values;
    }

    private static int[] widen(short[] samples) {
        int[] values = new int[samples.length];
        for (int k = 0; k < samples.length; k++) {
            values[k] = samples[k] & 0xffff;
        }
        return values;
    }

    private static Call randomCall(Random random) {
        int width = 8 + random.nextInt(90);
        int height = 8 + random.nextInt(70);
        int n = width * height;
        short[] frame = samples(random, n);
        switch (random.nextInt(4)) {
            case 0: {
                int kw = random.nextInt(9) - 1;
                int kh = random.nextInt(9) - 1;
                int rx = random.nextInt(width / 2);
                int ry = random.nextInt(height / 2);
                int rw = 1 + random.nextInt(width - rx);
                int rh = 1 + random.nextInt(height - ry);
                int classes = random.nextInt(5);
                int iterations = random.nextInt(4);
                return () -> {
                    short[] out = new short[n];
                    LmvNativeMethods.nativeBoxBlur(frame, out, width, height, kw, kh, rx, ry, rw, rh, classes,
                            iterations);
                    return widen(out);
                };
            }
            case 1: {
                short[] guide = samples(random, n);
                int radius = random.nextInt(5) - 1;
                int rx = random.nextInt(width) - 4;
                int ry = random.nextInt(height) - 4;
                int rw = random.nextInt(width);
                int rh = random.nextInt(height);
                double[] black = {512, 520, 530, 512};
                double[] white = {16383, 16000, 15000, 16383};
                return () -> {
                    short[] out = new short[n];
                    LmvNativeMethods.nativeBilateralDenoise(frame, guide, width, height, rx, ry, rw, rh, radius,
                            black, white, out);
                    return widen(out);
                };
            }
            case 2: {
                int[] input = widen(frame);
                short[] guide = samples(random, n);
                int iterations = random.nextInt(5);
                int kappaBase = random.nextInt(2000) - 200;
                int kappaRange = random.nextInt(2000) - 200;
                return () -> {
                    int[] out = new int[n];
                    LmvNativeMethods.nativeAnisotropicDiffusion(input, guide, width, height, iterations, kappaBase,
                            kappaRange, out);
                    return out;
                };
            }
            default: {
                int radius = random.nextInt(7);
                int window = Math.max(1, Math.min(width, height) - 2 * radius);
                int side = window + 2 * radius;
                short[] reference = samples(random, side * side);
                short[] target = samples(random, side * side);
                int threads = random.nextInt(6);
                return () -> {
                    int[] shift = new int[2];
                    LmvNativeMethods.nativeComputeAlignment(reference, target, window, window, radius, threads, shift);
                    return shift;
                };
            }
        }
    }

    @Test
    void sixteenThreadsOfMixedCallsGiveTheSerialResults() throws Exception {
        Random random = new Random(2026);
        List<Call> calls = new ArrayList<>();
        List<int[]> serial = new ArrayList<>();
        for (int k = 0; k < 96; k++) {
            Call call = randomCall(random);
            calls.add(call);
            serial.add(call.run());
        }

        AtomicBoolean done = new AtomicBoolean();
        List<Thread> garbage = new ArrayList<>();
        for (int g = 0; g < 2; g++) {
            Thread thread = new Thread(() -> {
                List<byte[]> keep = new ArrayList<>();
                while (!done.get()) {
                    keep.add(new byte[64 * 1024]);
                    if (keep.size() > 256) {
                        keep.clear();
                    }
                }
            });
            thread.start();
            garbage.add(thread);
        }

        int threads = 16;
        int callsPerThread = 200;
        ConcurrentLinkedQueue<String> mismatches = new ConcurrentLinkedQueue<>();
        ConcurrentLinkedQueue<Throwable> failures = new ConcurrentLinkedQueue<>();
        CountDownLatch start = new CountDownLatch(1);
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final long seed = t;
            Thread worker = new Thread(() -> {
                Random pick = new Random(seed);
                try {
                    start.await();
                    for (int k = 0; k < callsPerThread; k++) {
                        int index = pick.nextInt(calls.size());
                        if (!java.util.Arrays.equals(serial.get(index), calls.get(index).run())) {
                            mismatches.add("call " + index);
                        }
                    }
                } catch (Throwable e) {
                    failures.add(e);
                }
            });
            worker.start();
            workers.add(worker);
        }
        start.countDown();
        for (Thread worker : workers) {
            worker.join();
        }
        done.set(true);
        for (Thread thread : garbage) {
            thread.join();
        }
        assertTrue(failures.isEmpty(), () -> "failed: " + failures.peek());
        assertTrue(mismatches.isEmpty(), () -> mismatches.size() + " results differ, first " + mismatches.peek());
    }

    private static long procStatus(String key) throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith(key)) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IOException(key + " not in /proc/self/status");
    }

    @Test
    @EnabledOnOs(OS.LINUX)
    void shortLivedCallingThreadsLeaveNeitherThreadsNorMemoryBehind() throws Exception {
        Random random = new Random(7);
        List<Call> calls = new ArrayList<>();
        List<int[]> serial = new ArrayList<>();
        for (int k = 0; k < 8; k++) {
            Call call = randomCall(random);
            calls.add(call);
            serial.add(call.run());
        }
        int processors = Runtime.getRuntime().availableProcessors();
        // Warm up: the first calls create the runtime's thread pools and the allocator's arenas.
        runInShortLivedThreads(calls, serial, 4);
        long threadsBefore = procStatus("Threads:");
        long rssBeforeKb = procStatus("VmRSS:");

        runInShortLivedThreads(calls, serial, 60);

        // A worker pool of an exited thread may take a moment to wind down.
        long threadsAfter = Long.MAX_VALUE;
        for (int wait = 0; wait < 50 && threadsAfter > threadsBefore + processors; wait++) {
            Thread.sleep(100);
            threadsAfter = procStatus("Threads:");
        }
        long rssAfterKb = procStatus("VmRSS:");
        // Bounds: at most one extra pool of workers, and at most 128 MB more resident memory,
        // after 480 calling threads.
        assertTrue(threadsAfter <= threadsBefore + processors,
                "threads " + threadsBefore + " -> " + threadsAfter);
        // Under a user-mode emulator (qemu-aarch64), VmRSS is the emulator's own resident memory,
        // which grows with the code it has translated for the JVM, not with what the library keeps.
        // The bound on threads holds there all the same: each emulated thread is one thread.
        String emulator = System.getProperty("lumivane.test.emulator");
        assumeTrue(emulator == null, () -> "resident memory not measurable under " + emulator);
        assertTrue(rssAfterKb - rssBeforeKb <= 128 * 1024, "resident kB " + rssBeforeKb + " -> " + rssAfterKb);
    }

    private static void runInShortLivedThreads(List<Call> calls, List<int[]> serial, int rounds) throws Exception {
        ConcurrentLinkedQueue<String> problems = new ConcurrentLinkedQueue<>();
        for (int round = 0; round < rounds; round++) {
            List<Thread> threads = new ArrayList<>();
            for (int k = 0; k < calls.size(); k++) {
                final int index = k;
                Thread thread = new Thread(() -> {
                    try {
                        assertArrayEquals(serial.get(index), calls.get(index).run());
                    } catch (Throwable e) {
                        problems.add(e.toString());
                    }
                });
                thread.start();
                threads.add(thread);
            }
            for (Thread thread : threads) {
                thread.join();
            }
        }
        assertTrue(problems.isEmpty(), () -> "failed: " + problems.peek());
    }
}
