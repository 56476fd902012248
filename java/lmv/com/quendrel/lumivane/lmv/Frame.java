package com.quendrel.lumivane.lmv;

/**
 * A mosaic frame: {@code width} x {@code height} unsigned 16-bit samples, row-major, sample (x, y)
 * at index y * width + x, with the largest value its file declares ({@code maxval}).
 */
final class Frame {
    final int width;
    final int height;
    final int maxval;
    final short[] samples;

    Frame(int width, int height, int maxval, short[] samples) {
        if (width < 1 || height < 1 || (long) width * height != samples.length || maxval < 1 || maxval > 65535) {
            throw new IllegalArgumentException("frame " + width + " x " + height + " with " + samples.length
                    + " samples, maxval " + maxval);
        }
        this.width = width;
        this.height = height;
        this.maxval = maxval;
        this.samples = samples;
    }

    int sample(int x, int y) {
        return samples[y * width + x] & 0xFFFF;
    }

    /** A frame of the same size and maxval holding {@code result}, whose values never exceed this maxval. */
    Frame withSamples(short[] result) {
        int largest = 0;
        for (short value : result) {
            largest = Math.max(largest, value & 0xFFFF);
        }
        return new Frame(width, height, Math.max(maxval, largest), result);
    }

    String size() {
        return width + " x " + height;
    }
}
