package com.quendrel.lumivane;

import java.util.Random;

/**
 * Aligns a synthetic frame with a copy of itself moved by a known shift, and prints the shift
 * found and the time of the call.
 *
 * <p>Usage: {@code AlignDemo [window] [radius] [dx] [dy]} (defaults 1024, 16, 6, -4).
 */
public final class AlignDemo {
    private AlignDemo() {}

    public static void main(String[] args) {
        int window = args.length > 0 ? Integer.parseInt(args[0]) : 1024;
        int radius = args.length > 1 ? Integer.parseInt(args[1]) : 16;
        int dx = args.length > 2 ? Integer.parseInt(args[2]) : 6;
        int dy = args.length > 3 ? Integer.parseInt(args[3]) : -4;
        int side = window + 2 * radius;
        short[] reference = scene(side, 1);
        short[] target = scene(side, 2);
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                int sx = x - dx;
                int sy = y - dy;
                if (sx >= 0 && sx < side && sy >= 0 && sy < side) {
                    target[y * side + x] = reference[sy * side + sx];
                }
            }
        }
        int threads = Runtime.getRuntime().availableProcessors();
        int[] shift = new int[2];
        LmvNativeMethods.nativeComputeAlignment(reference, target, window, window, radius, threads, shift);
        long start = System.nanoTime();
        LmvNativeMethods.nativeComputeAlignment(reference, target, window, window, radius, threads, shift);
        double millis = (System.nanoTime() - start) / 1e6;
        System.out.printf("window %d x %d, search radius %d, %d threads%n", window, window, radius, threads);
        System.out.printf("moved by (%d, %d), found dx %d dy %d in %.2f ms%n", dx, dy, shift[0], shift[1], millis);
    }

    // Smooth gradients with fine texture: something a real mosaic frame could look like.
    private static short[] scene(int side, long seed) {
        Random random = new Random(seed);
        short[] samples = new short[side * side];
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                double value = 20000 + 12000 * Math.sin(x * 0.05) * Math.cos(y * 0.03) + random.nextInt(4000);
                samples[y * side + x] = (short) value;
            }
        }
        return samples;
    }
}
