package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.util.Random;

/**
 * Whole nativeAnisotropicDiffusion calls from Java, JNI included: a 6000 x 4000 frame,
 * kappaBase 200, kappaRange 800, guide equal to the input, on the default worker team. The JNI
 * floor is the same call with width 0: every array is still obtained and released (HotSpot
 * copies each one), nothing is computed.
 */
public final class DiffusionBench {
    private DiffusionBench() {}

    public static void main(String[] args) {
        int width = 6000;
        int height = 4000;
        int[] input = new int[width * height];
        short[] guide = new short[width * height];
        Random random = new Random(6000);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                double v = 600.0 + 14000.0 * ((double) x / width) * (0.3 + 0.7 * (double) y / height)
                        + 120.0 * random.nextGaussian();
                int sample = Math.max(0, Math.min(16383, (int) v));
                input[y * width + x] = sample;
                guide[y * width + x] = (short) sample;
            }
        }
        int[] output = new int[width * height];
        double floor = Timer.medianMillis(2, 9,
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(input, guide, 0, height, 5, 200, 800, output));
        Timer.row("java nativeAnisotropicDiffusion JNI floor (width 0)", floor);
        double copy = Timer.medianMillis(2, 9,
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(input, guide, width, height, 0, 200, 800, output));
        Timer.row("java nativeAnisotropicDiffusion iterations 0 (clamp)", copy);
        for (int iterations : new int[] {1, 5, 20}) {
            double ms = Timer.medianMillis(1, iterations == 20 ? 5 : 9, () -> LmvNativeMethods
                    .nativeAnisotropicDiffusion(input, guide, width, height, iterations, 200, 800, output));
            Timer.row("java nativeAnisotropicDiffusion iterations=" + iterations, ms);
        }
    }
}
