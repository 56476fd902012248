package com.quendrel.lumivane.bench;

import java.util.Random;

/**
 * The arrays of a benchmark frame: a slow wave across each row with noise on top, as a preview
 * of a real scene gives the methods to do, the guide three times the input (wrapping at 16 bits),
 * the same samples as {@code int} for the diffusion, and outputs of the same size.
 */
class BenchFrames {
    final int width;
    final int height;
    final short[] input;
    final short[] guide;
    final short[] output;
    final int[] intInput;
    final int[] intOutput;

    /** Sample k is level + amplitude sin(0.01 x) + a uniform integer below noise, x its column. */
    BenchFrames(int width, int height, long seed, int level, int amplitude, int noise) {
        this.width = width;
        this.height = height;
        int n = width * height;
        input = new short[n];
        guide = new short[n];
        output = new short[n];
        intInput = new int[n];
        intOutput = new int[n];
        Random random = new Random(seed);
        for (int k = 0; k < n; k++) {
            int value = level + (int) (amplitude * Math.sin((k % width) * 0.01)) + random.nextInt(noise);
            input[k] = (short) value;
            guide[k] = (short) (value * 3);
            intInput[k] = value;
        }
    }
}
