package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.util.Arrays;

/**
 * Whole calls of the four methods from Java at one frame size, each beside its JNI floor (the same
 * arrays obtained and released, nothing computed), for comparing kernel tiers and builds: the
 * tier is the process's (LMV_ISA), the processors those the process may run on (taskset), so
 * bench/tiers.sh starts one JVM per build, tier and processor set and takes turns between them.
 * Each case warms up both calls, then times the floor and the call in turn, so that both meet the
 * same state of the JVM's and the C library's heaps (a floor timed before any call is several
 * times too long while the allocator adapts to the arrays' copies).
 * Prints one line per case: "tier-bench CASE MEDIAN_MS FLOOR_MS".
 * Arguments: width height [runs]
 */
public final class TierBench {
    private TierBench() {}

    public static void main(String[] args) {
        int width = Integer.parseInt(args[0]);
        int height = Integer.parseInt(args[1]);
        int runs = args.length > 2 ? Integer.parseInt(args[2]) : 5;
        BenchFrames f = new BenchFrames(width, height, 3000, 4000, 3000, 600);

        for (int iterations : new int[] {1, 4}) {
            report("boxblur-5x5-i" + iterations, runs,
                    () -> LmvNativeMethods.nativeBoxBlur(f.input, f.output, 0, 0, 5, 5, 0, 0, 0, 0, 3, iterations),
                    () -> LmvNativeMethods.nativeBoxBlur(f.input, f.output, width, height, 5, 5, 0, 0, width, height,
                            3, iterations));
        }

        double[] black = {512, 512, 512, 512};
        double[] white = {16383, 16383, 16383, 16383};
        for (int radius : new int[] {2, 4, 8}) {
            report("bilateral-r" + radius, runs,
                    () -> LmvNativeMethods.nativeBilateralDenoise(f.input, f.guide, 0, height, 0, 0, width, height,
                            radius, black, white, f.output),
                    () -> LmvNativeMethods.nativeBilateralDenoise(f.input, f.guide, width, height, 0, 0, width,
                            height, radius, black, white, f.output));
        }

        report("diffusion-i5", runs,
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(f.intInput, f.guide, 0, height, 5, 200, 800,
                        f.intOutput),
                () -> LmvNativeMethods.nativeAnisotropicDiffusion(f.intInput, f.guide, width, height, 5, 200, 800,
                        f.intOutput));

        int[] shift = new int[2];
        int threads = Runtime.getRuntime().availableProcessors();
        for (int radius : new int[] {16, 32}) {
            int windowWidth = width - 2 * radius;
            int windowHeight = height - 2 * radius;
            report("align-r" + radius, runs,
                    () -> LmvNativeMethods.nativeComputeAlignment(f.input, f.guide, 0, windowHeight, radius, threads,
                            shift),
                    () -> LmvNativeMethods.nativeComputeAlignment(f.input, f.guide, windowWidth, windowHeight, radius,
                            threads, shift));
        }
    }

    // Short calls are repeated more often, so that their median stands clear of the floor's.
    private static void report(String name, int runs, Runnable floor, Runnable call) {
        for (int k = 0; k < 2; k++) {
            floor.run();
            call.run();
        }
        long start = System.nanoTime();
        call.run();
        int n = System.nanoTime() - start < 50_000_000L ? Math.max(runs, 21) : runs;
        double[] floors = new double[n];
        double[] calls = new double[n];
        for (int k = 0; k < n; k++) {
            floors[k] = millis(floor);
            calls[k] = millis(call);
        }
        System.out.printf("tier-bench %s %.3f %.3f%n", name, median(calls), median(floors));
    }

    private static double millis(Runnable call) {
        long start = System.nanoTime();
        call.run();
        return (System.nanoTime() - start) / 1e6;
    }

    private static double median(double[] times) {
        double[] sorted = times.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }
}
