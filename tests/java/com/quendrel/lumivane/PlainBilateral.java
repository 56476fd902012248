package com.quendrel.lumivane;

/**
 * The bilateral denoise in plain Java, for differential checks of the native method. It uses
 * {@link StrictMath#exp}, which may differ from the C library's exp in the last bit; a rounded
 * mean changes with such a bit only within about 1e-11 of a half, which the tests' fixed frames
 * do not come near.
 */
final class PlainBilateral {
    private PlainBilateral() {}

    static short[] denoise(short[] input, short[] guide, int width, int height, int regionX, int regionY,
            int regionWidth, int regionHeight, int radius, double[] blackLevels, double[] whiteLevels, short[] fill) {
        short[] output = fill.clone();
        double scale = 1.5259021896696422e-05;
        double[] black = new double[4];
        double[] white = new double[4];
        for (int p = 0; p < 4; p++) {
            black[p] = blackLevels[p] * scale;
            white[p] = whiteLevels[p] * scale;
        }
        long r = radius;
        double sigma = radius * 0.6666666666666666;
        long x0 = (long) regionX - 4;
        long x1 = (long) regionX + regionWidth + 8;
        long y0 = (long) regionY - 4;
        long y1 = (long) regionY + regionHeight + 8;
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int c = input[y * width + x] & 0xFFFF;
                if (x < x0 || x >= x1 || y < y0 || y >= y1 || radius < 0) {
                    output[y * width + x] = (short) c;
                    continue;
                }
                int p = (x % 2) + 2 * (y % 2);
                double g = (guide[y * width + x] & 0xFFFF) * scale;
                double q = (g - black[p]) / ((0.00001 - black[p]) + white[p]);
                double t = q < 1 ? q : 1;
                t = t > 0 ? t : 0;
                double s = StrictMath.exp(8 - 8 * t) * 0.16644529961725751 + 15.833554700382743;
                double h = 1 / (s * s);
                double sum = 0;
                double weighted = 0;
                for (long dy = Math.max(-r, -y); dy <= Math.min(r, height - 1 - y); dy++) {
                    if ((y + dy) % 2 != y % 2) {
                        continue;
                    }
                    for (long dx = Math.max(-r, -x); dx <= Math.min(r, width - 1 - x); dx++) {
                        if ((x + dx) % 2 != x % 2) {
                            continue;
                        }
                        int n = input[(int) ((y + dy) * width + x + dx)] & 0xFFFF;
                        double d = c - n;
                        double range = ((d * d) * 0.5) * h + 1;
                        double spatial = StrictMath.exp(-(double) (dx * dx + dy * dy) / (sigma * sigma + sigma * sigma));
                        double omega = spatial / range;
                        weighted = weighted + n * omega;
                        sum = sum + omega;
                    }
                }
                output[y * width + x] = (short) (sum > 0 ? Math.round(weighted / sum) : c);
            }
        }
        return output;
    }
}
