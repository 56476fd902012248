package com.quendrel.lumivane;

/**
 * The anisotropic diffusion written out plainly in Java, whose double arithmetic rounds every
 * operation on its own: the yardstick for the native method in the differential tests.
 */
final class PlainDiffusion {
    private static final int[][] SAME_PARITY = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -2}, {-2, 2}, {2, -2}, {2, 2}};
    private static final int[][] MIXED_PARITY = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

    private PlainDiffusion() {}

    /** A copy of {@code fill} whose first width x height elements hold the result of the call. */
    static int[] diffuse(int[] input, short[] guide, int width, int height, int iterations, int kappaBase,
            int kappaRange, int[] fill) {
        int[] output = fill.clone();
        if (width <= 0 || height <= 0) {
            return output;
        }
        int n = width * height;
        double[] current = new double[n];
        for (int i = 0; i < n; i++) {
            current[i] = input[i];
        }
        for (int iteration = 0; iteration < iterations; iteration++) {
            double[] next = current.clone();
            for (int y = 1; y < height - 1; y++) {
                for (int x = 1; x < width - 1; x++) {
                    int c = y * width + x;
                    double o = current[c];
                    double t = (guide[c] & 0xFFFF) * -1.5259021896696422e-05 + 1.0;
                    double k = t * kappaRange + kappaBase;
                    double k2 = k * k;
                    int[][] table = x % 2 == y % 2 ? SAME_PARITY : MIXED_PARITY;
                    double flux = 0;
                    double weight = 0;
                    for (int[] offset : table) {
                        int nx = x + offset[0];
                        int ny = y + offset[1];
                        if (nx < 0 || nx >= width || ny < 0 || ny >= height) {
                            continue;
                        }
                        double d = current[ny * width + nx] - o;
                        double g = 1.0 / ((d * d) / k2 + 1.0);
                        flux = flux + d * g;
                        weight = weight + g;
                    }
                    if (weight > 0) {
                        next[c] = (flux * 0.25) / weight + o;
                    }
                }
            }
            current = next;
        }
        for (int i = 0; i < n; i++) {
            double v = current[i];
            int r = (int) (v + Math.copySign(0.49999999999999994, v));
            output[i] = Math.max(0, Math.min(65535, r));
        }
        return output;
    }
}
