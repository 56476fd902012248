package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.util.Random;

/**
 * Whole nativeBoxBlur calls from Java, JNI included: 6000 x 4000 frame, whole-frame region,
 * colourClasses 3, on the default team (all processors). Beside them the JNI floor: the same
 * call on the same arrays with a 0 x 0 frame and 0 iterations, which obtains and releases
 * both arrays (the VM copies them in and out) and computes nothing; and the call with 0
 * iterations on the real frame, which adds the copy from input to output.
 */
public final class BoxBlurBench {
    private BoxBlurBench() {}

    public static void main(String[] args) {
        int width = 6000;
        int height = 4000;
        short[] input = new short[width * height];
        short[] output = new short[width * height];
        Random random = new Random(2026);
        for (int k = 0; k < input.length; k++) {
            input[k] = (short) random.nextInt(65536);
        }
        int runs = 15;
        double floor = Timer.medianMillis(3, runs, () -> LmvNativeMethods.nativeBoxBlur(input, output, 0, 0, 5, 5,
                0, 0, width, height, 3, 0));
        Timer.row("java nativeBoxBlur JNI floor (0 x 0 frame)", floor);
        double copy = Timer.medianMillis(3, runs, () -> LmvNativeMethods.nativeBoxBlur(input, output, width, height,
                5, 5, 0, 0, width, height, 3, 0));
        Timer.row("java nativeBoxBlur iterations=0 (copy only)", copy);
        for (int iterations : new int[] {1, 4}) {
            for (int kernel : new int[] {5, 31}) {
                final int it = iterations;
                double ms = Timer.medianMillis(3, runs, () -> LmvNativeMethods.nativeBoxBlur(input, output, width,
                        height, kernel, kernel, 0, 0, width, height, 3, it));
                Timer.row("java nativeBoxBlur " + kernel + "x" + kernel + " iterations=" + iterations, ms);
                System.out.printf("    %.2f x the JNI floor, %.2f x the copy-only call%n", ms / floor, ms / copy);
            }
        }
    }
}
