package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * What one call costs at 6000 x 4000: each method's whole call beside the same call with
 * parameters that leave nothing to compute, which still obtains and releases every array (so
 * its time is the array access alone), with the page faults of each; then the same under
 * GLIBC_TUNABLES settings of the process, each in a fresh JVM, and the CPU that the
 * process burns while it idles after a call.
 *
 * <p>Usage: {@code CallCostBench [runs]} runs every setting in child JVMs of the same class path
 * and prints the tables (markdown); {@code CallCostBench --child runs} measures in this JVM. The
 * idle CPU is the largest, over the four methods, of the processor time the process uses while
 * its Java threads sleep after a call, in cores: over the first 0.1 s, and over the 0.9 s after.
 */
public final class CallCostBench {
    private static final int WIDTH = 6000;
    private static final int HEIGHT = 4000;
    private static final int N = WIDTH * HEIGHT;
    private static final int ROUNDS = 2;

    private CallCostBench() {}

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("--child")) {
            child(args.length > 1 ? Integer.parseInt(args[1]) : 7);
        } else {
            parent(args.length > 0 ? Integer.parseInt(args[0]) : 7);
        }
    }

    // --- the measuring JVM -------------------------------------------------------------------

    private interface Call {
        void run();
    }

    private static void child(int runs) throws Exception {
        BenchFrames frames = new BenchFrames(WIDTH, HEIGHT, 1, 8000, 6000, 800);
        short[] input = frames.input;
        short[] guide = frames.guide;
        short[] output = frames.output;
        int[] intInput = frames.intInput;
        int[] intOutput = frames.intOutput;
        short[] target = new short[N];
        for (int k = 0; k < N; k++) {
            target[k] = input[(k + 2) % N];
        }
        double[] black = {0, 0, 0, 0};
        double[] white = {65535, 65535, 65535, 65535};
        int[] shift = new int[2];
        int threads = Runtime.getRuntime().availableProcessors();

        Map<String, Call[]> calls = new LinkedHashMap<>();
        calls.put("nativeBoxBlur (5 x 5, 1 iteration)", new Call[] {
            () -> LmvNativeMethods.nativeBoxBlur(input, output, WIDTH, HEIGHT, 5, 5, 0, 0, WIDTH, HEIGHT, 3, 1),
            () -> LmvNativeMethods.nativeBoxBlur(input, output, 0, 0, 5, 5, 0, 0, 0, 0, 3, 1)});
        calls.put("nativeBilateralDenoise (radius 2)", new Call[] {
            () -> LmvNativeMethods.nativeBilateralDenoise(input, guide, WIDTH, HEIGHT, 0, 0, WIDTH, HEIGHT, 2, black,
                    white, output),
            () -> LmvNativeMethods.nativeBilateralDenoise(input, guide, 0, 0, 0, 0, 0, 0, 2, black, white, output)});
        calls.put("nativeAnisotropicDiffusion (5 iterations)", new Call[] {
            () -> LmvNativeMethods.nativeAnisotropicDiffusion(intInput, guide, WIDTH, HEIGHT, 5, 100, 300, intOutput),
            () -> LmvNativeMethods.nativeAnisotropicDiffusion(intInput, guide, 0, 0, 5, 100, 300, intOutput)});
        calls.put("nativeComputeAlignment (radius 4)", new Call[] {
            () -> LmvNativeMethods.nativeComputeAlignment(input, target, WIDTH - 8, HEIGHT - 8, 4, threads, shift),
            () -> LmvNativeMethods.nativeComputeAlignment(input, target, WIDTH - 8, HEIGHT - 8, -1, threads, shift)});

        for (Map.Entry<String, Call[]> entry : calls.entrySet()) {
            Call whole = entry.getValue()[0];
            Call access = entry.getValue()[1];
            whole.run();
            access.run();
            whole.run();
            double[] wholeTimes = new double[runs];
            double[] accessTimes = new double[runs];
            long wholeFaults = 0;
            long accessFaults = 0;
            for (int r = 0; r < runs; r++) {  // interleaved, so that a change of load hits both
                long faults = minorFaults();
                long start = System.nanoTime();
                whole.run();
                wholeTimes[r] = (System.nanoTime() - start) / 1e6;
                wholeFaults += minorFaults() - faults;
                faults = minorFaults();
                start = System.nanoTime();
                access.run();
                accessTimes[r] = (System.nanoTime() - start) / 1e6;
                accessFaults += minorFaults() - faults;
            }
            whole.run();
            double idleSoon = idleCores(100);
            double idleLater = idleCores(900);
            System.out.printf("row\t%s\t%.1f\t%.1f\t%d\t%d\t%.2f\t%.2f%n", entry.getKey(), median(wholeTimes),
                    median(accessTimes), wholeFaults / runs, accessFaults / runs, idleSoon, idleLater);
        }
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }

    // Minor page faults of the whole process so far (field 10 of /proc/self/stat), 0 elsewhere.
    private static long minorFaults() {
        try {
            String stat = Files.readString(Path.of("/proc/self/stat"));
            String[] fields = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
            return Long.parseLong(fields[7]);
        } catch (IOException | RuntimeException e) {
            return 0;
        }
    }

    // Processor time the process spends while its Java threads sleep, in cores busy.
    private static double idleCores(int millis) throws InterruptedException {
        com.sun.management.OperatingSystemMXBean os =
                (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        long cpu = os.getProcessCpuTime();
        long start = System.nanoTime();
        Thread.sleep(millis);
        return (os.getProcessCpuTime() - cpu) / (double) (System.nanoTime() - start);
    }

    // --- the driving JVM ---------------------------------------------------------------------

    private static final String KEEP = "glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=536870912"
            + ":glibc.malloc.trim_threshold=4294967296";

    private static void parent(int runs) throws Exception {
        String[] settings = {
            "",
            "GLIBC_TUNABLES=glibc.malloc.hugetlb=1",
            "GLIBC_TUNABLES=" + KEEP,
            "GLIBC_TUNABLES=" + KEEP + ":glibc.malloc.hugetlb=1",
        };
        String before = ChildJvm.loadAverage();
        // Every setting is measured in each of the rounds, round by round, and each figure is the
        // lowest of its rounds: on a shared machine, the run that other work disturbed least.
        Map<String, List<String[]>> results = new LinkedHashMap<>();
        for (int round = 0; round < ROUNDS; round++) {
            for (String setting : settings) {
                List<String[]> rows = measure(setting, runs);
                List<String[]> best = results.putIfAbsent(setting, rows);
                if (best != null) {
                    for (int r = 0; r < rows.size(); r++) {
                        for (int c = 1; c < rows.get(r).length; c++) {
                            double value = Double.parseDouble(rows.get(r)[c]);
                            if (value < Double.parseDouble(best.get(r)[c])) {
                                best.get(r)[c] = rows.get(r)[c];
                            }
                        }
                    }
                }
            }
        }
        System.out.printf("%d x %d, median of %d runs, lowest of %d rounds, %d processors, load average %s before and"
                + " %s after%n%n", WIDTH, HEIGHT, runs, ROUNDS, Runtime.getRuntime().availableProcessors(), before,
                ChildJvm.loadAverage());

        System.out.println("| method | whole call | array access alone | share | page faults: whole call / access |");
        System.out.println("|---|---:|---:|---:|---:|");
        for (String[] row : results.get("")) {
            double whole = Double.parseDouble(row[1]);
            double access = Double.parseDouble(row[2]);
            System.out.printf("| `%s` | %.0f ms | %.0f ms | %.0f %% | %s / %s |%n", row[0], whole, access,
                    100 * access / whole, row[3], row[4]);
        }
        System.out.println();

        StringBuilder header = new StringBuilder("| setting of the JVM process |");
        StringBuilder rule = new StringBuilder("|---|");
        for (String[] row : results.get("")) {
            header.append(" `").append(row[0].substring(0, row[0].indexOf(' '))).append("` |");
            rule.append("---:|");
        }
        System.out.println(header + " idle CPU after a call: first 0.1 s / next 0.9 s |");
        System.out.println(rule + "---:|");
        for (Map.Entry<String, List<String[]>> entry : results.entrySet()) {
            StringBuilder line = new StringBuilder("| " + (entry.getKey().isEmpty() ? "none" : "`" + entry.getKey() + "`")
                    + " |");
            double soon = 0;
            double later = 0;
            for (String[] row : entry.getValue()) {
                line.append(String.format(" %.0f / %.0f ms |", Double.parseDouble(row[1]), Double.parseDouble(row[2])));
                soon = Math.max(soon, Double.parseDouble(row[5]));
                later = Math.max(later, Double.parseDouble(row[6]));
            }
            System.out.println(line + String.format(" %.1f / %.1f cores |", soon, later));
        }
    }

    private static List<String[]> measure(String environment, int runs) throws Exception {
        List<String> command = ChildJvm.java("4g", "");
        command.addAll(List.of(CallCostBench.class.getName(), "--child", String.valueOf(runs)));
        Map<String, String> settings = new HashMap<>();
        if (!environment.isEmpty()) {
            String[] pair = environment.split("=", 2);
            settings.put(pair[0], pair[1]);
        }
        List<String[]> rows = new ArrayList<>();
        for (String line : ChildJvm.run(command, settings, "row\t", "")) {
            rows.add(Arrays.copyOfRange(line.split("\t"), 0, 7));
        }
        return rows;
    }
}
