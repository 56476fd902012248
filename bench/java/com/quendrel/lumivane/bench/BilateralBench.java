package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.util.Random;

/**
 * Whole nativeBilateralDenoise calls from Java, JNI included: a 6000 x 4000 frame, region the
 * whole frame, levels 512 / 16383 in every phase, guide equal to the input, on the default
 * worker team. The JNI floor is the same call with width 0: every array is still obtained and
 * released (HotSpot copies each one), nothing is computed.
 */
public final class BilateralBench {
    private BilateralBench() {}

    public static void main(String[] args) {
        int width = 6000;
        int height = 4000;
        short[] input = new short[width * height];
        Random random = new Random(6000);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                double v = 600.0 + 14000.0 * ((double) x / width) * (0.3 + 0.7 * (double) y / height)
                        + 120.0 * random.nextGaussian();
                input[y * width + x] = (short) Math.max(0, Math.min(16383, (int) v));
            }
        }
        short[] output = new short[width * height];
        double[] black = {512, 512, 512, 512};
        double[] white = {16383, 16383, 16383, 16383};
        double floor = Timer.medianMillis(2, 9, () -> LmvNativeMethods.nativeBilateralDenoise(input, input, 0, height,
                0, 0, width, height, 2, black, white, output));
        Timer.row("java nativeBilateralDenoise JNI floor (width 0)", floor);
        double copy = Timer.medianMillis(2, 9, () -> LmvNativeMethods.nativeBilateralDenoise(input, input, width,
                height, 0, 0, width, height, -1, black, white, output));
        Timer.row("java nativeBilateralDenoise radius -1 (copy)", copy);
        for (int radius : new int[] {2, 4, 8}) {
            double ms = Timer.medianMillis(1, radius == 8 ? 5 : 9, () -> LmvNativeMethods.nativeBilateralDenoise(input,
                    input, width, height, 0, 0, width, height, radius, black, white, output));
            Timer.row("java nativeBilateralDenoise r=" + radius, ms);
        }
    }
}
