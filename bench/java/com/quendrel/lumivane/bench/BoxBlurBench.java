package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.util.Random;

/**
 * Whole nativeBoxBlur calls from Java, JNI included, at 3000 x 2000 and 6000 x 4000: whole-frame
 * region, colourClasses 3, on the team the library chooses. Beside them the JNI floor: the same
 * call on the same arrays with a 0 x 0 frame and 0 iterations, which obtains and releases both
 * arrays (the VM copies them in and out) and computes nothing; and the call with 0 iterations on
 * the real frame, which adds the copy from input to output. Last, small regions with many
 * iterations, where every pass is short and a team larger than one pass can use only waits.
 */
public final class BoxBlurBench {
    private BoxBlurBench() {}

    public static void main(String[] args) {
        for (int[] size : new int[][] {{3000, 2000}, {6000, 4000}}) {
            frame(size[0], size[1]);
        }
        smallRegion(2, 23, 65535, 5);
        smallRegion(64, 64, 10000, 5);
    }

    private static short[] randomFrame(int length) {
        short[] samples = new short[length];
        Random random = new Random(2026);
        for (int k = 0; k < length; k++) {
            samples[k] = (short) random.nextInt(65536);
        }
        return samples;
    }

    private static void frame(int width, int height) {
        short[] input = randomFrame(width * height);
        short[] output = new short[width * height];
        String size = width + "x" + height;
        int runs = 15;
        double floor = Timer.medianMillis(3, runs, () -> LmvNativeMethods.nativeBoxBlur(input, output, 0, 0, 5, 5,
                0, 0, width, height, 3, 0));
        Timer.row("java nativeBoxBlur " + size + " JNI floor (0 x 0 frame)", floor);
        double copy = Timer.medianMillis(3, runs, () -> LmvNativeMethods.nativeBoxBlur(input, output, width, height,
                5, 5, 0, 0, width, height, 3, 0));
        Timer.row("java nativeBoxBlur " + size + " iterations=0 (copy only)", copy);
        for (int iterations : new int[] {1, 4}) {
            for (int kernel : new int[] {5, 31}) {
                final int it = iterations;
                double ms = Timer.medianMillis(3, runs, () -> LmvNativeMethods.nativeBoxBlur(input, output, width,
                        height, kernel, kernel, 0, 0, width, height, 3, it));
                Timer.row("java nativeBoxBlur " + size + " " + kernel + "x" + kernel + " iterations=" + iterations,
                        ms);
                System.out.printf("    %.2f x the JNI floor, %.2f x the copy-only call%n", ms / floor, ms / copy);
            }
        }
    }

    // A regionWidth x regionHeight region of a frame of the same size, kernel 5 x 5.
    private static void smallRegion(int width, int height, int iterations, int runs) {
        short[] input = randomFrame(width * height);
        short[] output = new short[width * height];
        double ms = Timer.medianMillis(1, runs, () -> LmvNativeMethods.nativeBoxBlur(input, output, width, height,
                5, 5, 0, 0, width, height, 3, iterations));
        Timer.row("java nativeBoxBlur " + width + "x" + height + " 5x5 iterations=" + iterations, ms);
    }
}
