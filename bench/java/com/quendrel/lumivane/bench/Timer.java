package com.quendrel.lumivane.bench;

import java.util.Arrays;

/** Median wall time of repeated runs, after warm-up; the stamp of the run (BenchStamp) comes first. */
final class Timer {
    static {
        BenchStamp.printOnce();
    }

    private Timer() {}

    static double medianMillis(int warmups, int runs, Runnable call) {
        for (int k = 0; k < warmups; k++) {
            call.run();
        }
        double[] times = new double[runs];
        for (int k = 0; k < runs; k++) {
            long start = System.nanoTime();
            call.run();
            times[k] = (System.nanoTime() - start) / 1e6;
        }
        Arrays.sort(times);
        return times[runs / 2];
    }

    static void row(String name, double millis) {
        System.out.printf("%-48s %10.2f ms%n", name, millis);
    }
}
