package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;

/**
 * The native memory of one call: the rise of the process's peak resident memory (VmHWM) during
 * one call of a method, in this JVM, which measures one row and exits (bench/memory.sh starts a
 * fresh JVM for each and prints the table). The peak is reset just before the call where the
 * system allows it (writing 5 to /proc/self/clear_refs), so that the rise is over the memory
 * resident before the call; elsewhere the rise is over the peak so far, which in a fresh JVM
 * with a pre-touched heap is the heap and the frames.
 *
 * <p>Usage: {@code MemoryBench method width height mode}, method one of {@code boxBlur},
 * {@code bilateral}, {@code diffusion5}, {@code diffusion20}, {@code alignment}; mode
 * {@code call} for the whole call, {@code access} for the same call with parameters that leave
 * nothing to compute, which still obtains and releases every array (HotSpot copies each one):
 * the array access alone. Prints one line: method, size, mode, rise in KiB, whether the peak was
 * reset.
 */
public final class MemoryBench {
    private MemoryBench() {}

    public static void main(String[] args) throws IOException {
        String method = args[0];
        int width = Integer.parseInt(args[1]);
        int height = Integer.parseInt(args[2]);
        boolean access = args[3].equals("access");
        Runnable call = callOf(method, width, height, access);
        // Loads the library and touches its code and the pool before the measured call; frees
        // what it used (the copies of the arrays) when it returns.
        callOf(method, 0, 0, true).run();
        boolean reset = resetPeak();
        long before = reset ? kib("VmRSS") : kib("VmHWM");
        call.run();
        long rise = kib("VmHWM") - before;
        System.out.printf("row\t%s\t%d x %d\t%s\t%d\t%s%n", method, width, height, access ? "access" : "call", rise,
                reset ? "reset" : "no reset");
    }

    private static Runnable callOf(String method, int width, int height, boolean access) {
        int n = Math.max(1, width * height);
        Random random = new Random(7);
        switch (method) {
            case "boxBlur": {
                short[] input = samples(n, random);
                short[] output = new short[n];
                int w = access ? 0 : width;
                int h = access ? 0 : height;
                return () -> LmvNativeMethods.nativeBoxBlur(input, output, w, h, 5, 5, 0, 0, w, h, 3, 1);
            }
            case "bilateral": {
                short[] input = samples(n, random);
                short[] guide = samples(n, random);
                short[] output = new short[n];
                double[] black = {0, 0, 0, 0};
                double[] white = {65535, 65535, 65535, 65535};
                int w = access ? 0 : width;
                int h = access ? 0 : height;
                return () -> LmvNativeMethods.nativeBilateralDenoise(input, guide, w, h, 0, 0, w, h, 2, black, white,
                        output);
            }
            case "diffusion5":
            case "diffusion20": {
                int iterations = method.equals("diffusion5") ? 5 : 20;
                short[] guide = samples(n, random);
                int[] input = new int[n];
                for (int k = 0; k < n; k++) {
                    input[k] = guide[k] & 0xffff;
                }
                int[] output = new int[n];
                int w = access ? 0 : width;
                int h = access ? 0 : height;
                return () -> LmvNativeMethods.nativeAnisotropicDiffusion(input, guide, w, h, iterations, 200, 800,
                        output);
            }
            case "alignment": {
                short[] reference = samples(n, random);
                short[] target = new short[n];
                for (int k = 0; k < n; k++) {
                    target[k] = reference[(k + 2) % n];
                }
                int[] shift = new int[2];
                int radius = access ? -1 : 8;
                int threads = Runtime.getRuntime().availableProcessors();
                int w = Math.max(0, width - 16);
                int h = Math.max(0, height - 16);
                return () -> LmvNativeMethods.nativeComputeAlignment(reference, target, w, h, radius, threads, shift);
            }
            default:
                throw new IllegalArgumentException("unknown method " + method);
        }
    }

    private static short[] samples(int n, Random random) {
        short[] samples = new short[n];
        for (int k = 0; k < n; k++) {
            samples[k] = (short) (8000 + random.nextInt(4000));
        }
        return samples;
    }

    // Resets the peak resident memory to the memory resident now; false where not allowed.
    private static boolean resetPeak() {
        try {
            Files.writeString(Path.of("/proc/self/clear_refs"), "5");
            return true;
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    private static long kib(String field) throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith(field + ":")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IOException(field + " missing from /proc/self/status");
    }
}
