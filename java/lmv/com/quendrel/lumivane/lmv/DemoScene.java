package com.quendrel.lumivane.lmv;

import java.util.Random;

/**
 * A deterministic synthetic mosaic frame, as a 14-bit sensor behind a colour-filter mosaic (red at
 * even column and even row, green on the mixed phases, blue at odd column and odd row) would
 * record it: smooth gradients, sharp-edged shapes, fine stripes, a zone plate that reaches the
 * finest detail a colour plane can hold, a random texture, and signal-dependent noise.
 */
final class DemoScene {
    static final int WIDTH = 3000;
    static final int HEIGHT = 2000;
    static final int BLACK = 256;
    static final int MAXVAL = 16383;
    private static final double[] GAIN = {0.55, 1.0, 0.75};

    private DemoScene() {}

    /**
     * The scene as seen with its content moved by (dx, dy) samples (content at (x, y) appears at
     * (x + dx, y + dy)), with noise drawn from {@code seed}.
     */
    static Frame render(int width, int height, int dx, int dy, long seed) {
        Random random = new Random(seed);
        short[] samples = new short[width * height];
        double[] rgb = new double[3];
        double range = (MAXVAL - BLACK) * 0.92;
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                radiance(x - dx + 0.5, y - dy + 0.5, width, height, rgb);
                int channel = (x & 1) + (y & 1);
                double signal = GAIN[channel] * rgb[channel] * range;
                double noise = Math.sqrt(signal * 4.0 + 400.0) * random.nextGaussian();
                long value = Math.round(BLACK + signal + noise);
                samples[y * width + x] = (short) Math.max(0, Math.min(MAXVAL, value));
            }
        }
        return new Frame(width, height, MAXVAL, samples);
    }

    // The scene's colour at (px, py), each channel 0 … 1; lengths scale with the frame's height.
    private static void radiance(double px, double py, int width, int height, double[] rgb) {
        double u = px / width;
        double v = py / height;
        double unit = height;
        // Background: gradients in three directions.
        rgb[0] = 0.10 + 0.30 * u;
        rgb[1] = 0.12 + 0.25 * (1 - v);
        rgb[2] = 0.20 + 0.30 * v * (1 - u);

        // A grey ramp from black to white along the bottom.
        if (v >= 0.86 && v < 0.95) {
            set(rgb, u, u, u);
        }
        // A checkerboard of sharp-edged squares.
        if (u >= 0.06 && u < 0.30 && v >= 0.08 && v < 0.44) {
            int square = (int) Math.floor(px / (unit / 24)) + (int) Math.floor(py / (unit / 24));
            double level = (square & 1) == 0 ? 0.05 : 0.80;
            set(rgb, level, level, level);
        }
        // A zone plate: rings whose spacing shrinks outward to about five samples at the rim.
        double zx = px - 0.80 * width;
        double zy = py - 0.30 * height;
        double rim = 0.22 * unit;
        double r2 = zx * zx + zy * zy;
        if (r2 < rim * rim) {
            double level = 0.5 + 0.42 * Math.cos(Math.PI * r2 / (5 * rim));
            set(rgb, level, level * 0.95, level * 0.9);
        }
        // Around the centre, four quadrants of detail that the close-up shows.
        double cx = px - 0.5 * width;
        double cy = py - 0.5 * height;
        double half = 0.16 * unit;
        if (Math.abs(cx) < half && Math.abs(cy) < half) {
            if (cx < 0 && cy < 0) {
                double stripe = 0.5 + 0.4 * Math.sin(2 * Math.PI * (px + py) / 7.0);
                set(rgb, 0.9 * stripe, 0.8 * stripe, 0.3 * stripe);
            } else if (cx >= 0 && cy < 0) {
                double t = texture(px, py);
                set(rgb, 0.15 + 0.25 * t, 0.25 + 0.55 * t, 0.10 + 0.15 * t);
            } else if (cx < 0) {
                double bar = (Math.floor(py / 9) % 2 == 0 && Math.floor(px / 23) % 3 != 0) ? 0.85 : 0.08;
                set(rgb, bar, bar, bar);
            } else {
                double t = (cx + cy) / (2 * half);
                set(rgb, 0.2 + 0.6 * t, 0.1 + 0.3 * t, 0.7 - 0.5 * t);
            }
        }
        // A saturated red disc whose edge crosses the centre.
        double dxDisc = px - (0.5 * width + 0.09 * unit);
        double dyDisc = py - (0.5 * height + 0.09 * unit);
        if (dxDisc * dxDisc + dyDisc * dyDisc < (0.11 * unit) * (0.11 * unit)) {
            set(rgb, 0.85, 0.08, 0.05);
        }
        // A blue bar with a soft lower edge.
        if (u >= 0.38 && u < 0.62 && v >= 0.10 && v < 0.22) {
            double fade = Math.min(1, (0.22 - v) / 0.04);
            set(rgb, 0.05 + 0.1 * (1 - fade), 0.10, 0.20 + 0.65 * fade);
        }
    }

    private static void set(double[] rgb, double r, double g, double b) {
        rgb[0] = r;
        rgb[1] = g;
        rgb[2] = b;
    }

    // Value noise of two octaves, 0 … 1, from a hash of the lattice point.
    private static double texture(double px, double py) {
        return 0.6 * lattice(px / 11, py / 11) + 0.4 * lattice(px / 3, py / 3);
    }

    private static double lattice(double x, double y) {
        int ix = (int) Math.floor(x);
        int iy = (int) Math.floor(y);
        double fx = x - ix;
        double fy = y - iy;
        double top = hash(ix, iy) * (1 - fx) + hash(ix + 1, iy) * fx;
        double bottom = hash(ix, iy + 1) * (1 - fx) + hash(ix + 1, iy + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    }

    private static double hash(int x, int y) {
        long h = x * 0x9E3779B97F4A7C15L + y * 0xC2B2AE3D27D4EB4FL;
        h ^= h >>> 29;
        h *= 0xBF58476D1CE4E5B9L;
        h ^= h >>> 32;
        return (h >>> 11) * 0x1.0p-53;
    }
}
