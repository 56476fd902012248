package com.quendrel.lumivane;

import java.util.Random;

/** Deterministic frames for the tests. */
final class TestFrames {
    private TestFrames() {}

    static short[] random(int length, long seed) {
        Random random = new Random(seed);
        short[] samples = new short[length];
        for (int k = 0; k < length; k++) {
            samples[k] = (short) random.nextInt(65536);
        }
        return samples;
    }

    /** A copy of {@code frame} (width x height) moved by (dx, dy), edges filled from {@code fill}. */
    static short[] shifted(short[] frame, int width, int height, int dx, int dy, short[] fill) {
        short[] moved = fill.clone();
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int sx = x - dx;
                int sy = y - dy;
                if (sx >= 0 && sx < width && sy >= 0 && sy < height) {
                    moved[y * width + x] = frame[sy * width + sx];
                }
            }
        }
        return moved;
    }
}
