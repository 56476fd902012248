package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;

/**
 * Soak run: all four methods in turn on large frames with all threads, for a given number of
 * minutes, sampling the process's resident memory. Every call's result is compared with the
 * first result of the same call, so a run that drifts or corrupts memory shows.
 *
 * <p>Usage: {@code SoakRun [minutes] [width] [height]} (defaults 10, 6000, 4000). Linux only
 * for the memory samples (/proc/self/status).
 */
public final class SoakRun {
    private SoakRun() {}

    public static void main(String[] args) throws IOException {
        double minutes = args.length > 0 ? Double.parseDouble(args[0]) : 10;
        int width = args.length > 1 ? Integer.parseInt(args[1]) : 6000;
        int height = args.length > 2 ? Integer.parseInt(args[2]) : 4000;
        int n = width * height;
        int threads = Runtime.getRuntime().availableProcessors();
        Random random = new Random(1);
        short[] frame = new short[n];
        short[] guide = new short[n];
        for (int k = 0; k < n; k++) {
            frame[k] = (short) (8000 + random.nextInt(2000) + (k % width) / 2);
            guide[k] = (short) random.nextInt(65536);
        }
        int[] frameInts = new int[n];
        for (int k = 0; k < n; k++) {
            frameInts[k] = frame[k] & 0xffff;
        }
        int radius = 16;
        int window = Math.min(width, height) - 2 * radius;
        int side = window + 2 * radius;
        short[] reference = Arrays.copyOf(frame, side * side);
        short[] target = Arrays.copyOf(guide, side * side);
        double[] black = {512, 512, 512, 512};
        double[] white = {16383, 16383, 16383, 16383};

        short[] blurred = new short[n];
        short[] denoised = new short[n];
        int[] diffused = new int[n];
        int[] shift = new int[2];
        Runnable[] calls = {
            () -> LmvNativeMethods.nativeBoxBlur(frame, blurred, width, height, 5, 5, 0, 0, width, height, 3, 1),
            () -> LmvNativeMethods.nativeBilateralDenoise(frame, guide, width, height, 0, 0, width, height, 2, black,
                    white, denoised),
            () -> LmvNativeMethods.nativeAnisotropicDiffusion(frameInts, guide, width, height, 2, 200, 800, diffused),
            () -> LmvNativeMethods.nativeComputeAlignment(reference, target, window, window, radius, threads, shift),
        };
        Object[] outputs = {blurred, denoised, diffused, shift};
        Object[] first = new Object[calls.length];

        long end = System.nanoTime() + (long) (minutes * 60e9);
        long nextSample = 0;
        long calls0 = 0;
        long rssMin = Long.MAX_VALUE;
        long rssMax = 0;
        long rssFirst = -1;
        System.out.printf("soak: %d x %d, %d threads, %.1f minutes%n", width, height, threads, minutes);
        while (System.nanoTime() < end) {
            for (int k = 0; k < calls.length; k++) {
                calls[k].run();
                Object copy = copyOf(outputs[k]);
                if (first[k] == null) {
                    first[k] = copy;
                } else if (!Arrays.deepEquals(new Object[] {first[k]}, new Object[] {copy})) {
                    throw new AssertionError("call " + k + " gave a different result on repetition " + calls0);
                }
            }
            calls0 += calls.length;
            if (System.nanoTime() >= nextSample) {
                long rss = rssKb();
                if (rssFirst < 0) {
                    rssFirst = rss;
                }
                rssMin = Math.min(rssMin, rss);
                rssMax = Math.max(rssMax, rss);
                System.out.printf("calls %6d  rss %8d kB%n", calls0, rss);
                nextSample = System.nanoTime() + 30_000_000_000L;
            }
        }
        long rssLast = rssKb();
        System.out.printf("done: %d calls, all repeatable; rss first %d kB, min %d kB, max %d kB, last %d kB%n",
                calls0, rssFirst, Math.min(rssMin, rssLast), Math.max(rssMax, rssLast), rssLast);
    }

    private static Object copyOf(Object array) {
        return array instanceof short[] ? ((short[]) array).clone() : ((int[]) array).clone();
    }

    private static long rssKb() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }
}
