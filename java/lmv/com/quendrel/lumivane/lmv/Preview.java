package com.quendrel.lumivane.lmv;

import com.quendrel.lumivane.Parameters;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import javax.imageio.ImageIO;

/**
 * 8-bit RGB previews of mosaic frames: one pixel per 2 x 2 cell (red at even column and even row,
 * green the mean of the two mixed phases, blue at odd column and odd row), scaled between a black
 * and a white level taken from the data, with a gamma of 2.2.
 */
final class Preview {
    /** Widest side of one frame in a full preview, in pixels. */
    static final int FULL_SIDE = 1000;
    /** Cells of the close-up crop on each axis, and the enlargement of each cell. */
    static final int CLOSE_UP_CELLS = 128;
    static final int CLOSE_UP_SCALE = 4;
    private static final int GAP = 8;
    private static final int BACKGROUND = 0x202020;

    /** Black level, and the white level of red, green and blue. */
    static final class Levels {
        final double black;
        final double[] white;

        Levels(double black, double[] white) {
            this.black = black;
            this.white = white;
        }
    }

    private Preview() {}

    /**
     * Levels from the data: black at the 0.1st percentile of all samples, each colour's white at
     * the 99.9th percentile of its samples, which also balances the colours roughly.
     */
    static Levels levels(Frame frame) {
        long[][] histograms = new long[3][65536];
        long[] all = new long[65536];
        int cellsWide = frame.width / 2 * 2;
        int cellsHigh = frame.height / 2 * 2;
        for (int y = 0; y < cellsHigh; y++) {
            for (int x = 0; x < cellsWide; x++) {
                int value = frame.sample(x, y);
                histograms[channel(x, y)][value]++;
                all[value]++;
            }
        }
        double black = Parameters.percentile(all, 0.001);
        double[] white = new double[3];
        for (int c = 0; c < 3; c++) {
            white[c] = Math.max(Parameters.percentile(histograms[c], 0.999), black + 1);
        }
        return new Levels(black, white);
    }

    /** The before and after frames side by side, each scaled down to at most {@link #FULL_SIDE} pixels wide. */
    static BufferedImage sideBySide(Frame before, Frame after, Levels levels) {
        int cellsWide = before.width / 2;
        int cellsHigh = before.height / 2;
        int step = Math.max(1, (Math.max(cellsWide, cellsHigh) + FULL_SIDE - 1) / FULL_SIDE);
        int width = cellsWide / step;
        int height = cellsHigh / step;
        BufferedImage image = canvas(width, height);
        paint(image, 0, before, 0, 0, width, height, step, 1, levels);
        paint(image, width + GAP, after, 0, 0, width, height, step, 1, levels);
        return image;
    }

    /** A crop of {@link #CLOSE_UP_CELLS} cells around the frame's centre, enlarged, before beside after. */
    static BufferedImage closeUp(Frame before, Frame after, Levels levels) {
        int cells = Math.min(CLOSE_UP_CELLS, Math.min(before.width / 2, before.height / 2));
        int left = (before.width / 2 - cells) / 2;
        int top = (before.height / 2 - cells) / 2;
        int side = cells * CLOSE_UP_SCALE;
        BufferedImage image = canvas(side, side);
        paint(image, 0, before, left, top, cells, cells, 1, CLOSE_UP_SCALE, levels);
        paint(image, side + GAP, after, left, top, cells, cells, 1, CLOSE_UP_SCALE, levels);
        return image;
    }

    static void write(Path path, BufferedImage image) throws CliException {
        AtomicFile.write(path, out -> {
            if (!ImageIO.write(image, "png", out)) {
                throw new IOException("no PNG writer in this Java runtime");
            }
        });
    }

    private static BufferedImage canvas(int width, int height) {
        BufferedImage image = new BufferedImage(2 * width + GAP, height, BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < height; y++) {
            for (int x = width; x < width + GAP; x++) {
                image.setRGB(x, y, BACKGROUND);
            }
        }
        return image;
    }

    // Paints cells (left .. left + count - 1, top ..) at image column offset, each output pixel the
    // mean of step x step cells, each drawn as scale x scale pixels.
    private static void paint(BufferedImage image, int offset, Frame frame, int left, int top, int wide, int high,
            int step, int scale, Levels levels) {
        int[] gamma = gammaTable();
        double[] sums = new double[3];
        for (int j = 0; j < high; j++) {
            for (int i = 0; i < wide; i++) {
                sums[0] = 0;
                sums[1] = 0;
                sums[2] = 0;
                for (int v = 0; v < step; v++) {
                    for (int u = 0; u < step; u++) {
                        int x = 2 * (left + i * step + u);
                        int y = 2 * (top + j * step + v);
                        sums[0] += frame.sample(x, y);
                        sums[1] += (frame.sample(x + 1, y) + frame.sample(x, y + 1)) * 0.5;
                        sums[2] += frame.sample(x + 1, y + 1);
                    }
                }
                int rgb = 0;
                for (int c = 0; c < 3; c++) {
                    double level = (sums[c] / (step * step) - levels.black) / (levels.white[c] - levels.black);
                    int index = (int) Math.round(Math.min(1, Math.max(0, level)) * (gamma.length - 1));
                    rgb = (rgb << 8) | gamma[index];
                }
                for (int v = 0; v < scale; v++) {
                    for (int u = 0; u < scale; u++) {
                        image.setRGB(offset + i * scale + u, j * scale + v, rgb);
                    }
                }
            }
        }
    }

    private static int[] gammaTable() {
        int[] table = new int[4096];
        for (int k = 0; k < table.length; k++) {
            table[k] = (int) Math.round(255 * Math.pow(k / (double) (table.length - 1), 1 / 2.2));
        }
        return table;
    }

    private static int channel(int x, int y) {
        return (x & 1) + (y & 1);  // 0 red, 1 green, 2 blue
    }
}
