package com.quendrel.lumivane.imagej;

import com.quendrel.lumivane.LmvNativeMethods;
import java.awt.Rectangle;

/**
 * What the Lmv commands do to the pixels of one 16-bit image, free of ImageJ: plain arrays of
 * unsigned samples, row-major, changed in place. The region is a rectangle inside the image.
 */
public final class MosaicOperations {
    private MosaicOperations() {}

    /** Box blur of the region, each colour plane by itself. */
    public static void boxBlur(short[] pixels, int width, int height, Rectangle region, int kernelWidth,
            int kernelHeight, int classes, int iterations) {
        LmvNativeMethods.nativeBoxBlur(pixels, pixels, width, height, kernelWidth, kernelHeight, region.x, region.y,
                region.width, region.height, classes, iterations);
    }

    /**
     * Bilateral denoise of the region (the library also writes its margins: 4 samples before and
     * 8 after it on each axis). A null {@code guide} guides each pixel by the image itself.
     */
    public static void bilateralDenoise(short[] pixels, short[] guide, int width, int height, Rectangle region,
            int radius, double[] black, double[] white) {
        // The filter reads the neighbourhood of every sample it writes: it needs the input apart.
        short[] input = pixels.clone();
        LmvNativeMethods.nativeBilateralDenoise(input, guide != null ? guide : input, width, height, region.x,
                region.y, region.width, region.height, radius, black.clone(), white.clone(), pixels);
    }

    /**
     * Anisotropic diffusion of the region: it receives exactly what diffusing the whole image gives
     * there, and nothing outside it changes. A null {@code guide} guides by the image itself.
     */
    public static void anisotropicDiffusion(short[] pixels, short[] guide, int width, int height, Rectangle region,
            int iterations, int kappaBase, int kappaRange) {
        Rectangle area = diffusionArea(width, height, region, iterations);
        short[] guideSamples = guide != null ? guide : pixels;
        int[] input = new int[area.width * area.height];
        short[] areaGuide = new short[input.length];
        for (int y = 0; y < area.height; y++) {
            int from = (area.y + y) * width + area.x;
            for (int x = 0; x < area.width; x++) {
                input[y * area.width + x] = pixels[from + x] & 0xFFFF;
            }
            System.arraycopy(guideSamples, from, areaGuide, y * area.width, area.width);
        }
        int[] output = new int[input.length];
        LmvNativeMethods.nativeAnisotropicDiffusion(input, areaGuide, area.width, area.height, iterations, kappaBase,
                kappaRange, output);
        for (int y = region.y; y < region.y + region.height; y++) {
            for (int x = region.x; x < region.x + region.width; x++) {
                pixels[y * width + x] = (short) output[(y - area.y) * area.width + (x - area.x)];
            }
        }
    }

    /**
     * The part of the image to diffuse for a region. Each iteration reads samples up to 2 away, and
     * the edge of a part differs from the whole image's (its outermost ring stays, neighbours
     * beyond it are missing), so a margin of 2 per iteration keeps the region's result that of the
     * whole image. The part starts at an even column and row, so that its colour phases are the image's.
     */
    static Rectangle diffusionArea(int width, int height, Rectangle region, int iterations) {
        long margin = 2L * Math.max(iterations, 0) + 2;
        int left = (int) Math.max(0, region.x - margin) & ~1;
        int top = (int) Math.max(0, region.y - margin) & ~1;
        int right = (int) Math.min(width, region.x + region.width + margin);
        int bottom = (int) Math.min(height, region.y + region.height + margin);
        return new Rectangle(left, top, right - left, bottom - top);
    }

    /**
     * The shift (dx, dy) of {@code target} onto {@code reference}, two frames of the same size,
     * searched within {@code radius} over the largest centred window they allow.
     */
    public static int[] alignmentShift(short[] reference, short[] target, int width, int height, int radius,
            int threads) {
        int[] shift = new int[2];
        LmvNativeMethods.nativeComputeAlignment(reference, target, width - 2 * radius, height - 2 * radius, radius,
                threads, shift);
        return shift;
    }

    /**
     * Moves the content of a frame so that it aligns with the reference its shift was found for:
     * the sample at (x + dx, y + dy) goes to (x, y); samples that nothing covers become 0.
     */
    public static void moveBy(short[] pixels, int width, int height, int dx, int dy) {
        if (dx == 0 && dy == 0) {
            return;
        }
        short[] source = pixels.clone();
        java.util.Arrays.fill(pixels, (short) 0);
        int firstX = Math.max(0, -dx);
        int lastX = Math.min(width, width - dx);  // exclusive
        for (int y = Math.max(0, -dy); y < Math.min(height, height - dy); y++) {
            if (lastX > firstX) {
                System.arraycopy(source, (y + dy) * width + firstX + dx, pixels, y * width + firstX, lastX - firstX);
            }
        }
    }

    /**
     * Per-phase levels from one number (for all four phases) or four separated by commas, in
     * phase order: even column and row, odd column and even row, even column and odd row, odd
     * column and row. Throws {@link IllegalArgumentException} with the reason otherwise.
     */
    public static double[] levels(String text) {
        String[] parts = text.trim().split("\\s*,\\s*", -1);
        if (parts.length != 1 && parts.length != 4) {
            throw new IllegalArgumentException("'" + text + "' is neither one number nor four separated by commas");
        }
        double[] values = new double[4];
        for (int k = 0; k < parts.length; k++) {
            double value;
            try {
                value = Double.parseDouble(parts[k]);
            } catch (NumberFormatException e) {
                throw new IllegalArgumentException("'" + parts[k] + "' is not a number");
            }
            if (!(value >= 0 && value <= 65535)) {
                throw new IllegalArgumentException(parts[k] + " is not a level from 0 to 65535");
            }
            values[k] = value;
        }
        if (parts.length == 1) {
            java.util.Arrays.fill(values, values[0]);
        }
        return values;
    }
}
