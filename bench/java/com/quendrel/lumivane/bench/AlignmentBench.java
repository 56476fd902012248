package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.util.Random;

/** Whole nativeComputeAlignment calls from Java, JNI included: 2048 x 2048 window. */
public final class AlignmentBench {
    private AlignmentBench() {}

    public static void main(String[] args) {
        int window = 2048;
        int processors = Runtime.getRuntime().availableProcessors();
        for (int radius : new int[] {16, 32}) {
            int side = window + 2 * radius;
            short[] reference = new short[side * side];
            short[] target = new short[side * side];
            Random random = new Random(radius);
            for (int k = 0; k < reference.length; k++) {
                reference[k] = (short) random.nextInt(65536);
                target[k] = (short) random.nextInt(65536);
            }
            int[] shift = new int[2];
            for (int threads : new int[] {1, processors}) {
                double ms = Timer.medianMillis(1, threads == 1 ? 3 : 9, () -> LmvNativeMethods
                        .nativeComputeAlignment(reference, target, window, window, radius, threads, shift));
                Timer.row("java nativeComputeAlignment r=" + radius + " threads=" + threads, ms);
            }
        }
    }
}
