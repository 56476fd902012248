package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * How whole calls scale with the processors at preview size: each method's whole call beside its
 * floor, the same call with nothing to compute, which obtains and releases the same arrays (so
 * its time is the array access alone), in child JVMs confined with {@code taskset} to one
 * processor and to several (by default two, half and all of the processors this process may use,
 * the first ones of its affinity list). The parallel efficiency
 * between one processor and n is (T1 - floor1) / (n (Tn - floorn)). What the machine itself gives
 * for the operations that bound the methods (loops of vector divisions, multiplications and
 * {@code exp} on 1 to n threads) is the C++ program lmv_machine_scaling, which
 * bench/preview_schedules.sh runs beside this.
 *
 * <p>Usage: {@code EfficiencyBench [--size 3000x2000] [--runs N] [--rounds R] [--processors 2,7,15]
 * [LABEL=MODULE ...]}.
 * A MODULE is a build folder (its java/lmvnative.jar and native/) or a module file; without any,
 * the module the loader finds. Every round runs every confinement of every module in a fresh JVM,
 * the modules taking turns; a child makes N calls of each kind, whole and floor interleaved, and
 * reports their medians; each figure is the lowest of the rounds' medians. {@code --child}
 * measures in this JVM.
 */
public final class EfficiencyBench {
    private EfficiencyBench() {}

    public static void main(String[] args) throws Exception {
        String size = "3000x2000";
        int runs = 15;
        int rounds = 3;
        boolean child = false;
        String processors = "";
        Map<String, String> modules = new LinkedHashMap<>();
        for (int k = 0; k < args.length; k++) {
            switch (args[k]) {
                case "--child" -> child = true;
                case "--size" -> size = args[++k];
                case "--runs" -> runs = Integer.parseInt(args[++k]);
                case "--rounds" -> rounds = Integer.parseInt(args[++k]);
                case "--processors" -> processors = args[++k];
                default -> {
                    int eq = args[k].indexOf('=');
                    if (eq < 0) {
                        throw new IllegalArgumentException("not an option nor LABEL=MODULE: " + args[k]);
                    }
                    modules.put(args[k].substring(0, eq), args[k].substring(eq + 1));
                }
            }
        }
        String[] wh = size.split("x");
        int width = Integer.parseInt(wh[0]);
        int height = Integer.parseInt(wh[1]);
        if (child) {
            measure(width, height, runs);
        } else {
            parent(size, runs, rounds, processors, modules);
        }
    }

    // --- the parent: child JVMs under taskset, one table per processor count -------------------

    private static void parent(String size, int runs, int rounds, String processors, Map<String, String> modules)
            throws Exception {
        if (modules.isEmpty()) {
            modules.put("library", "");
        }
        List<Integer> cpus = allowedProcessors();
        List<Integer> counts = new ArrayList<>(List.of(1));
        if (processors.isEmpty()) {
            for (int n : new int[] {2, cpus.size() / 2, cpus.size()}) {
                if (n > counts.get(counts.size() - 1)) {
                    counts.add(n);
                }
            }
        } else {
            for (String n : processors.split(",")) {
                int count = Integer.parseInt(n.trim());
                if (count > 1 && count <= cpus.size() && !counts.contains(count)) {
                    counts.add(count);
                }
            }
        }
        List<List<Integer>> confinements = new ArrayList<>();
        for (int n : counts) {
            confinements.add(cpus.subList(0, n));
        }
        String before = ChildJvm.loadAverage();
        // figures.get(module).get(processors).get(method) = the rounds' {whole, floor} medians
        Map<String, Map<Integer, Map<String, List<double[]>>>> figures = new LinkedHashMap<>();
        List<String> methods = new ArrayList<>();
        for (int round = 0; round < rounds; round++) {
            for (List<Integer> confinement : confinements) {
                for (Map.Entry<String, String> module : modules.entrySet()) {
                    Map<String, List<double[]>> byMethod = figures.computeIfAbsent(module.getKey(),
                            m -> new LinkedHashMap<>()).computeIfAbsent(confinement.size(), n -> new LinkedHashMap<>());
                    for (String[] row : runChild(module.getValue(), confinement, size, runs)) {
                        if (!methods.contains(row[0])) {
                            methods.add(row[0]);
                        }
                        byMethod.computeIfAbsent(row[0], m -> new ArrayList<>())
                                .add(new double[] {Double.parseDouble(row[1]), Double.parseDouble(row[2])});
                    }
                }
            }
        }
        System.out.printf(Locale.ROOT, "%s, %d calls of each kind a child (medians), lowest of %d rounds; processors"
                + " %s; load average %s before, %s after%n", size, runs, rounds, describe(cpus), before, ChildJvm.loadAverage());
        for (int c = 1; c < confinements.size(); c++) {
            List<Integer> many = confinements.get(c);
            int n = many.size();
            System.out.println();
            System.out.printf(Locale.ROOT, "### 1 processor (taskset -c %d) against %d (taskset -c %s)%n%n",
                    confinements.get(0).get(0), n, describe(many));
            System.out.println("| method | module | 1: call / floor | " + n + ": call / floor | efficiency |");
            System.out.println("|---|---|---:|---:|---:|");
            for (String method : methods) {
                for (String module : figures.keySet()) {
                    double[] one = lowest(figures.get(module).get(1).get(method));
                    double[] all = lowest(figures.get(module).get(n).get(method));
                    double efficiency = (one[0] - one[1]) / (n * (all[0] - all[1]));
                    System.out.printf(Locale.ROOT, "| %s | %s | %s | %s | %.2f |%n", method, module, pair(one),
                            pair(all), efficiency);
                }
            }
        }
    }

    private static String pair(double[] figures) {
        return String.format(Locale.ROOT, "%.2f / %.2f ms", figures[0], figures[1]);
    }

    // The lowest of the rounds' medians, each of the call and of the floor: on a shared machine,
    // the round that other work disturbed least (a single disturbed round of the one-processor
    // child would otherwise change every efficiency of its method).
    private static double[] lowest(List<double[]> rounds) {
        double whole = rounds.stream().mapToDouble(r -> r[0]).min().orElse(Double.NaN);
        double floor = rounds.stream().mapToDouble(r -> r[1]).min().orElse(Double.NaN);
        return new double[] {whole, floor};
    }

    private static List<String[]> runChild(String module, List<Integer> confinement, String size, int runs)
            throws Exception {
        List<String> command = new ArrayList<>(List.of("taskset", "-c", describe(confinement)));
        command.addAll(ChildJvm.java("4g", module));
        command.addAll(List.of(EfficiencyBench.class.getName(), "--child", "--size", size, "--runs",
                Integer.toString(runs)));
        List<String[]> rows = new ArrayList<>();
        for (String line : ChildJvm.run(command, Map.of(), "@", "")) {
            rows.add(line.split("\t"));
        }
        return rows;
    }

    /** The processors this process may use, from /proc/self/status (Linux only, as taskset). */
    private static List<Integer> allowedProcessors() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("Cpus_allowed_list:")) {
                List<Integer> cpus = new ArrayList<>();
                for (String range : line.substring(line.indexOf(':') + 1).trim().split(",")) {
                    String[] ends = range.split("-");
                    int first = Integer.parseInt(ends[0]);
                    int last = Integer.parseInt(ends[ends.length - 1]);
                    for (int cpu = first; cpu <= last; cpu++) {
                        cpus.add(cpu);
                    }
                }
                return cpus;
            }
        }
        throw new IllegalStateException("no Cpus_allowed_list in /proc/self/status");
    }

    private static String describe(List<Integer> cpus) {
        List<String> ranges = new ArrayList<>();
        for (int k = 0; k < cpus.size();) {
            int j = k;
            while (j + 1 < cpus.size() && cpus.get(j + 1) == cpus.get(j) + 1) {
                j++;
            }
            ranges.add(j == k ? cpus.get(k).toString() : cpus.get(k) + "-" + cpus.get(j));
            k = j + 1;
        }
        return String.join(",", ranges);
    }

    // --- the child: every method in this JVM ---------------------------------------------------

    private interface Call {
        void run();
    }

    private static void measure(int width, int height, int runs) throws Exception {
        BenchFrames frames = new BenchFrames(width, height, 1, 4000, 3000, 600);
        short[] input = frames.input;
        short[] guide = frames.guide;
        short[] output = frames.output;
        int[] intInput = frames.intInput;
        int[] intOutput = frames.intOutput;
        double[] black = {512, 512, 512, 512};
        double[] white = {16383, 16383, 16383, 16383};
        Map<String, Call[]> calls = new LinkedHashMap<>();
        for (int radius : new int[] {2, 4}) {
            calls.put("bilateral r=" + radius, new Call[] {
                () -> LmvNativeMethods.nativeBilateralDenoise(input, guide, width, height, 0, 0, width, height, radius,
                        black, white, output),
                () -> LmvNativeMethods.nativeBilateralDenoise(input, guide, 0, height, 0, 0, width, height, radius,
                        black, white, output)});
        }
        calls.put("diffusion 5 it.", new Call[] {
            () -> LmvNativeMethods.nativeAnisotropicDiffusion(intInput, guide, width, height, 5, 200, 800, intOutput),
            () -> LmvNativeMethods.nativeAnisotropicDiffusion(intInput, guide, 0, height, 5, 200, 800, intOutput)});
        for (int iterations : new int[] {1, 4}) {
            calls.put("box 5x5, " + iterations + " it.", new Call[] {
                () -> LmvNativeMethods.nativeBoxBlur(input, output, width, height, 5, 5, 0, 0, width, height, 3,
                        iterations),
                () -> LmvNativeMethods.nativeBoxBlur(input, output, 0, 0, 5, 5, 0, 0, 0, 0, 3, iterations)});
        }
        for (Map.Entry<String, Call[]> entry : calls.entrySet()) {
            Call whole = entry.getValue()[0];
            Call floor = entry.getValue()[1];
            for (int k = 0; k < 3; k++) {
                whole.run();
                floor.run();
            }
            double[] wholeTimes = new double[runs];
            double[] floorTimes = new double[runs];
            for (int r = 0; r < runs; r++) {  // interleaved, so that a change of load hits both
                long start = System.nanoTime();
                whole.run();
                wholeTimes[r] = (System.nanoTime() - start) / 1e6;
                start = System.nanoTime();
                floor.run();
                floorTimes[r] = (System.nanoTime() - start) / 1e6;
            }
            System.out.printf(Locale.ROOT, "@%s\t%.3f\t%.3f%n", entry.getKey(), median(wholeTimes), median(floorTimes));
        }
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }
}
