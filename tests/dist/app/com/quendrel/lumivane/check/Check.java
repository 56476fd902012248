package com.quendrel.lumivane.check;

import com.quendrel.lumivane.LmvNativeMethods;
import com.quendrel.lumivane.NativeLibrary;
import java.util.Arrays;
import java.util.Random;

/**
 * Calls each of the four methods on a small frame whose result is known by hand and prints one
 * line per method, then where the module was loaded from; exits with status 1 at the first
 * result that differs. With the argument {@code load}, only loads the module and prints where
 * from, or the loader's error.
 */
public final class Check {
    private Check() {}

    public static void main(String[] args) {
        if (args.length == 1 && args[0].equals("load")) {
            try {
                NativeLibrary.load();
                System.out.println("loaded from " + NativeLibrary.loadedFrom());
            } catch (UnsatisfiedLinkError e) {
                System.out.println("error " + e.getMessage());
            }
            return;
        }
        boxBlur();
        bilateralDenoise();
        anisotropicDiffusion();
        computeAlignment();
        System.out.println("all four methods give the expected results");
        System.out.println("loaded from " + NativeLibrary.loadedFrom());
    }

    // One row of three samples per plane, smoothed horizontally by a window of three.
    private static void boxBlur() {
        short[] input = {0, 10, 30, 20, 90, 40, 60, 5, 0, 7, 30, 1};
        short[] output = new short[input.length];
        LmvNativeMethods.nativeBoxBlur(input, output, 6, 2, 3, 1, 0, 0, 6, 2, 3, 1);
        expect("nativeBoxBlur", new short[] {10, 13, 40, 23, 70, 33, 40, 5, 30, 4, 20, 3}, output);
    }

    // A bright guide: the narrowest range scale (16).
    private static void bilateralDenoise() {
        short[] input = {1000, 7, 1048, 7, 1000};
        short[] guide = {-1, -1, -1, -1, -1};
        short[] output = new short[input.length];
        double[] levels = {0, 0, 0, 0};
        LmvNativeMethods.nativeBilateralDenoise(input, guide, 5, 1, 0, 0, 5, 1, 2, levels, levels, output);
        expect("nativeBilateralDenoise", new short[] {1003, 7, 1043, 7, 1003}, output);
    }

    // A 5 x 5 frame of 100 with 200 in the middle: 175 after one iteration, 156.25 after two.
    private static void anisotropicDiffusion() {
        int[] input = new int[25];
        Arrays.fill(input, 100);
        input[12] = 200;
        int[] output = new int[25];
        LmvNativeMethods.nativeAnisotropicDiffusion(input, new short[25], 5, 5, 2, 100, 0, output);
        int[] expected = new int[25];
        Arrays.fill(expected, 100);
        expected[12] = 156;
        expect("nativeAnisotropicDiffusion", expected, output);
    }

    // The target holds the reference's content moved right by 4 and up by 2.
    private static void computeAlignment() {
        int radius = 4;
        int side = 32 + 2 * radius;
        Random random = new Random(5);
        short[] reference = new short[side * side];
        short[] target = new short[side * side];
        for (int k = 0; k < reference.length; k++) {
            reference[k] = (short) random.nextInt(65536);
            target[k] = (short) random.nextInt(65536);
        }
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                int tx = x + 4;
                int ty = y - 2;
                if (tx < side && ty >= 0) {
                    target[ty * side + tx] = reference[y * side + x];
                }
            }
        }
        int[] shift = new int[2];
        LmvNativeMethods.nativeComputeAlignment(reference, target, 32, 32, radius, 4, shift);
        expect("nativeComputeAlignment", new int[] {4, -2}, shift);
    }

    private static void expect(String method, Object expected, Object actual) {
        String want = expected instanceof short[] ? Arrays.toString((short[]) expected) : Arrays.toString((int[]) expected);
        String got = actual instanceof short[] ? Arrays.toString((short[]) actual) : Arrays.toString((int[]) actual);
        if (!want.equals(got)) {
            System.out.println(method + ": expected " + want + ", got " + got);
            System.exit(1);
        }
        System.out.println(method + ": " + got);
    }
}
