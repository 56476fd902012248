package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.LmvNativeMethods;
import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.CyclicBarrier;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * How the four methods behave on a machine that is not idle: per-call latency with other work
 * on the calling thread between calls and back to back, while k other processes busy-loop on the
 * machine (the benchmark starts and stops them), N Java threads calling at once, the CPU that
 * the library's threads burn after a call returns, and the first call after the library's idle
 * workers have ended.
 *
 * <p>Usage: {@code LoadBench [--sizes 1500x1000,3000x2000] [--parts latency,idle,concurrency,cold] [--rounds R]
 * [--quick] [LABEL=MODULE ...]}. Each MODULE (a native module file, or a build folder whose
 * java/lmvnative.jar and native/ are used; without any, the module the loader finds) is measured
 * in a fresh JVM per case, the modules taking turns case by case, and the tables put them side by
 * side; with R rounds, each case R times per module, each figure the median of its rounds.
 * {@code --child} measures in this JVM and prints one line per figure.
 */
public final class LoadBench {
    private static final int GAP_MILLIS = 3;
    private static final String CALLER_NAME = "lmv-load-caller";

    private LoadBench() {}

    public static void main(String[] args) throws Exception {
        List<String> sizes = new ArrayList<>(List.of("1500x1000", "3000x2000", "6000x4000"));
        List<String> parts = List.of("latency", "idle", "concurrency", "cold");
        int rounds = 1;
        boolean quick = false;
        Map<String, String> modules = new LinkedHashMap<>();
        boolean child = false;
        for (int k = 0; k < args.length; k++) {
            switch (args[k]) {
                case "--child" -> child = true;
                case "--quick" -> quick = true;
                case "--sizes" -> sizes = List.of(args[++k].split(","));
                case "--parts" -> parts = List.of(args[++k].split(","));
                case "--rounds" -> rounds = Integer.parseInt(args[++k]);
                case "--busy", "--part" -> k++;
                default -> {
                    int eq = args[k].indexOf('=');
                    modules.put(args[k].substring(0, eq), args[k].substring(eq + 1));
                }
            }
        }
        if (child) {
            Thread caller = new Thread(() -> {
                try {
                    measure(sizesOf(optionArg(args, "--sizes", "1500x1000")), quickArg(args),
                            Integer.parseInt(optionArg(args, "--busy", "0")), optionArg(args, "--part", "latency"));
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
            }, CALLER_NAME);
            caller.start();
            caller.join();
            return;
        }
        parent(sizes, parts, rounds, quick, modules);
    }

    private static String optionArg(String[] args, String option, String otherwise) {
        for (int k = 0; k + 1 < args.length; k++) {
            if (args[k].equals(option)) {
                return args[k + 1];
            }
        }
        return otherwise;
    }

    private static boolean quickArg(String[] args) {
        return Arrays.asList(args).contains("--quick");
    }

    private static int[][] sizesOf(String list) {
        String[] items = list.split(",");
        int[][] sizes = new int[items.length][];
        for (int k = 0; k < items.length; k++) {
            String[] wh = items[k].split("x");
            sizes[k] = new int[] {Integer.parseInt(wh[0]), Integer.parseInt(wh[1])};
        }
        return sizes;
    }

    // --- the parent: one child JVM per module, one table -------------------------------------

    private static void parent(List<String> sizes, List<String> parts, int rounds, boolean quick,
            Map<String, String> modules) throws Exception {
        if (modules.isEmpty()) {
            modules.put("library", "");
        }
        Map<String, Map<String, List<String>>> figures = new LinkedHashMap<>();
        for (String module : modules.keySet()) {
            figures.put(module, new LinkedHashMap<>());
        }
        List<String> keys = new ArrayList<>();
        int n = Runtime.getRuntime().availableProcessors();
        int[] busyCounts = quick ? new int[] {0, n / 2} : new int[] {0, 1, Math.max(1, n / 4), n / 2};
        // Each case runs in a fresh JVM per module, the modules taking turns case by case, so that
        // whatever else the machine does meets them alike.
        List<String[]> cases = new ArrayList<>();
        for (String size : sizes) {
            if (parts.contains("latency")) {
                for (int k : busyCounts) {
                    cases.add(new String[] {size, "latency", Integer.toString(k)});
                }
            }
            for (String part : List.of("idle", "concurrency", "cold")) {
                if (parts.contains(part)) {
                    cases.add(new String[] {size, part, "0"});
                }
            }
        }
        for (String[] c : cases) {
            for (int round = 0; round < rounds; round++) {
                for (Map.Entry<String, String> module : modules.entrySet()) {
                    runChild(module.getKey(), module.getValue(), c, quick, figures.get(module.getKey()), keys);
                }
            }
        }
        printTables(keys, figures);
    }

    private static void runChild(String label, String path, String[] c, boolean quick, Map<String, List<String>> values,
            List<String> keys) throws Exception {
        List<String> command = ChildJvm.java("12g", path);
        command.addAll(List.of(LoadBench.class.getName(), "--child", "--sizes", c[0], "--part", c[1], "--busy", c[2]));
        if (quick) {
            command.add("--quick");
        }
        for (String line : ChildJvm.run(command, Map.of(), "@", label + ": ")) {
            int tab = line.indexOf('\t');
            String key = line.substring(0, tab);
            values.computeIfAbsent(key, k -> new ArrayList<>()).add(line.substring(tab + 1));
            if (!keys.contains(key)) {
                keys.add(key);
            }
        }
    }

    private static void printTables(List<String> keys, Map<String, Map<String, List<String>>> figures) {
        Map<String, List<String>> sections = new LinkedHashMap<>();
        for (String key : keys) {
            int bar = key.indexOf('|');
            sections.computeIfAbsent(key.substring(0, bar), section -> new ArrayList<>()).add(key);
        }
        for (Map.Entry<String, List<String>> section : sections.entrySet()) {
            System.out.println();
            System.out.println("### " + section.getKey());
            System.out.println();
            StringBuilder header = new StringBuilder("| case |");
            StringBuilder rule = new StringBuilder("|---|");
            for (String module : figures.keySet()) {
                header.append(' ').append(module).append(" |");
                rule.append("---:|");
            }
            System.out.println(header);
            System.out.println(rule);
            for (String key : section.getValue()) {
                StringBuilder row = new StringBuilder("| ").append(key.substring(key.indexOf('|') + 1)).append(" |");
                for (Map<String, List<String>> values : figures.values()) {
                    row.append(' ').append(medianFigure(values.getOrDefault(key, List.of()))).append(" |");
                }
                System.out.println(row);
            }
        }
    }

    private static final Pattern NUMBER = Pattern.compile("\\d+(\\.\\d+)?");

    /**
     * One figure of several rounds: each of its numbers the median of that number over the
     * rounds (the lower middle one of an even count), written as the first round wrote it.
     */
    private static String medianFigure(List<String> rounds) {
        if (rounds.isEmpty()) {
            return "";
        }
        List<double[]> numbers = new ArrayList<>();
        for (String figure : rounds) {
            numbers.add(NUMBER.matcher(figure).results().mapToDouble(m -> Double.parseDouble(m.group())).toArray());
        }
        Matcher m = NUMBER.matcher(rounds.get(0));
        StringBuilder out = new StringBuilder();
        int position = 0;
        while (m.find()) {
            double[] column = new double[rounds.size()];
            for (int r = 0; r < column.length; r++) {
                double[] these = numbers.get(r);
                column[r] = position < these.length ? these[position] : numbers.get(0)[position];
            }
            Arrays.sort(column);
            double median = column[(column.length - 1) / 2];
            int decimals = m.group(1) == null ? 0 : m.group(1).length() - 1;
            m.appendReplacement(out, String.format(Locale.ROOT, "%." + decimals + "f", median));
            position++;
        }
        m.appendTail(out);
        return out.toString();
    }

    // --- the child: every case in this JVM ----------------------------------------------------

    private interface Call {
        void run();
    }

    /** The arrays of one caller's frame, and the four methods on them. */
    private static final class Frames extends BenchFrames {
        final short[] reference;
        final short[] target;
        final int window;
        final int[] shift = new int[2];
        final double[] black = {512, 512, 512, 512};
        final double[] white = {16383, 16383, 16383, 16383};

        Frames(int width, int height, long seed) {
            super(width, height, seed, 4000, 3000, 600);
            // The alignment: a square window with a radius of 16, as large as the frame allows.
            window = Math.min(width, height) - 48;
            int side = window + 32;
            reference = new short[side * side];
            target = new short[side * side];
            for (int y = 0; y < side; y++) {
                for (int x = 0; x < side; x++) {
                    reference[y * side + x] = input[y * width + x];
                    target[y * side + x] = input[y * width + Math.min(x + 4, width - 1)];
                }
            }
        }

        Map<String, Call> methods() {
            Map<String, Call> calls = new LinkedHashMap<>();
            calls.put("box 5x5", () -> LmvNativeMethods.nativeBoxBlur(input, output, width, height, 5, 5, 0, 0, width,
                    height, 3, 1));
            calls.put("bilateral r=2", () -> LmvNativeMethods.nativeBilateralDenoise(input, guide, width, height, 0, 0,
                    width, height, 2, black, white, output));
            calls.put("diffusion 5 it.", () -> LmvNativeMethods.nativeAnisotropicDiffusion(intInput, guide, width,
                    height, 5, 200, 800, intOutput));
            calls.put("alignment r=16", () -> LmvNativeMethods.nativeComputeAlignment(reference, target, window,
                    window, 16, Runtime.getRuntime().availableProcessors(), shift));
            return calls;
        }
    }

    private static void measure(int[][] sizes, boolean quick, int busyCount, String part) throws Exception {
        for (int[] size : sizes) {
            String sizeName = size[0] + "x" + size[1];
            if (part.equals("concurrency")) {
                concurrency(size, sizeName, quick);
                continue;
            }
            Frames frames = new Frames(size[0], size[1], 1);
            warmUp(frames);
            if (part.equals("idle")) {
                for (Map.Entry<String, Call> method : frames.methods().entrySet()) {
                    emitIdleCpu(sizeName + " " + method.getKey(), method.getValue());
                }
                continue;
            }
            if (part.equals("cold")) {
                for (Map.Entry<String, Call> method : frames.methods().entrySet()) {
                    emitColdCall(sizeName + " " + method.getKey(), method.getValue(), quick);
                }
                continue;
            }
            int reps = repetitions(size, quick);
            List<Process> busy = startBusy(busyCount);
            try {
                for (Map.Entry<String, Call> method : frames.methods().entrySet()) {
                    String name = sizeName + " " + method.getKey() + ", k=" + busyCount;
                    emit("Latency, median / p95 ms: " + GAP_MILLIS + " ms of other work before each call|" + name,
                            latencies(method.getValue(), reps, GAP_MILLIS));
                    emit("Latency, median / p95 ms: back to back|" + name, latencies(method.getValue(), reps, 0));
                }
            } finally {
                stopBusy(busy);
            }
        }
    }

    private static int repetitions(int[] size, boolean quick) {
        long samples = (long) size[0] * size[1];
        int reps = samples <= 2_000_000 ? 60 : samples <= 8_000_000 ? 30 : 12;
        return quick ? Math.max(5, reps / 3) : reps;
    }

    private static void warmUp(Frames frames) {
        for (Call call : frames.methods().values()) {
            for (int k = 0; k < 3; k++) {
                call.run();
            }
        }
    }

    /** Latencies in ms of `reps` calls, each after `gapMillis` of computation on this thread. */
    private static double[] latencies(Call call, int reps, int gapMillis) {
        double[] times = new double[reps];
        for (int k = 0; k < reps; k++) {
            if (gapMillis > 0) {
                otherWork(gapMillis);
            }
            long start = System.nanoTime();
            call.run();
            times[k] = (System.nanoTime() - start) / 1e6;
        }
        return times;
    }

    private static volatile double sink;

    private static void otherWork(int millis) {
        long end = System.nanoTime() + millis * 1_000_000L;
        double x = 1;
        while (System.nanoTime() < end) {
            for (int k = 0; k < 1000; k++) {
                x = x * 1.0000001 + 1e-9;
            }
        }
        sink = x;
    }

    private static List<Process> startBusy(int count) throws IOException, InterruptedException {
        List<Process> busy = new ArrayList<>();
        for (int k = 0; k < count; k++) {
            busy.add(new ProcessBuilder("sh", "-c", "while :; do :; done").start());
        }
        if (count > 0) {
            Thread.sleep(300);
        }
        return busy;
    }

    private static void stopBusy(List<Process> busy) throws InterruptedException {
        for (Process process : busy) {
            process.destroyForcibly();
        }
        for (Process process : busy) {
            process.waitFor();
        }
    }

    /** The CPU that the library's threads use in the 100 ms after a call, while the caller sleeps. */
    private static void emitIdleCpu(String name, Call call) throws Exception {
        double worst = 0;
        double total = 0;
        int rounds = 5;
        for (int k = 0; k < rounds; k++) {
            call.run();
            long before = libraryCpuNanos();
            Thread.sleep(100);
            double used = (libraryCpuNanos() - before) / 1e6;
            worst = Math.max(worst, used);
            total += used;
        }
        System.out.printf(Locale.ROOT, "@CPU of the library's threads in the 100 ms after a call, ms: mean / worst"
                + " of 5|%s\t%.2f / %.2f%n", name, total / rounds, worst);
    }

    private static final long COLD_WAIT_NANOS = 10_000_000_000L;
    private static final long COLD_LEAST_IDLE_NANOS = 3_000_000_000L;

    /**
     * A warm call (the median of calls back to back) against the first call after the library's
     * workers have ended: the caller sleeps until no worker is left (a library whose workers never
     * end: 3 s, as long as those of this library take at most), then calls once.
     */
    private static void emitColdCall(String name, Call call, boolean quick) throws Exception {
        double[] warm = latencies(call, quick ? 5 : 15, 0);
        Arrays.sort(warm);
        int rounds = quick ? 2 : 3;
        double[] cold = new double[rounds];
        for (int k = 0; k < rounds; k++) {
            long since = System.nanoTime();
            while (System.nanoTime() - since < COLD_LEAST_IDLE_NANOS
                    || (workerThreads() > 0 && System.nanoTime() - since < COLD_WAIT_NANOS)) {
                Thread.sleep(50);
            }
            long start = System.nanoTime();
            call.run();
            cold[k] = (System.nanoTime() - start) / 1e6;
        }
        Arrays.sort(cold);
        double warmMedian = percentile(warm, 0.5);
        double coldMedian = percentile(cold, 0.5);
        System.out.printf(Locale.ROOT, "@First call after 3 s without calls (the workers have ended), ms: warm median,"
                + " first call median of %d, its bound 1.5 x warm + 1|%s\t%.2f, %.2f, %.2f%n", rounds, name, warmMedian,
                coldMedian, 1.5 * warmMedian + 1);
    }

    private static int workerThreads() throws IOException {
        int workers = 0;
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Path.of("/proc/self/task"))) {
            for (Path task : tasks) {
                try {
                    if (Files.readString(task.resolve("comm")).strip().equals("lmv-worker")) {
                        workers++;
                    }
                } catch (IOException ended) {
                    // the thread ended while it was being counted
                }
            }
        }
        return workers;
    }

    /**
     * CPU time of the threads that run the library's passes, other than the calling thread: the
     * library's own workers ("lmv-worker"), and an OpenMP runtime's, which carry the name of the
     * thread that started them.
     */
    private static long libraryCpuNanos() throws IOException {
        String self = Files.readSymbolicLink(Path.of("/proc/thread-self")).getFileName().toString();
        long sum = 0;
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Path.of("/proc/self/task"))) {
            for (Path task : tasks) {
                if (task.getFileName().toString().equals(self)) {
                    continue;
                }
                try {
                    String comm = Files.readString(task.resolve("comm")).trim();
                    if (!comm.equals("lmv-worker") && !comm.equals(CALLER_NAME)) {
                        continue;
                    }
                    String[] schedstat = Files.readString(task.resolve("schedstat")).trim().split(" ");
                    sum += Long.parseLong(schedstat[0]);
                } catch (IOException ended) {
                    // the thread ended meanwhile
                }
            }
        }
        return sum;
    }

    /** The threads the process holds, and how many of them are the library's workers. */
    private static String processThreads() throws IOException {
        int count = 0;
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Path.of("/proc/self/task"))) {
            for (Path ignored : tasks) {
                count++;
            }
        }
        return count + " threads (" + workerThreads() + " workers)";
    }

    /** N callers at once, each on frames of its own, each making `calls` calls back to back. */
    private static void concurrency(int[] size, String sizeName, boolean quick) throws Exception {
        long samples = (long) size[0] * size[1];
        int full = samples <= 2_000_000 ? 20 : samples <= 8_000_000 ? 8 : 3;
        final int calls = quick ? Math.max(3, full / 2) : full;
        int[] counts = samples > 8_000_000 ? new int[] {1, 2, 4} : new int[] {1, 2, 4, 16};
        List<String> methodNames = new ArrayList<>(new Frames(16, 16, 0).methods().keySet());
        for (int m = 0; m < methodNames.size(); m++) {
            for (int callers : counts) {
                Frames[] frames = new Frames[callers];
                for (int c = 0; c < callers; c++) {
                    frames[c] = new Frames(size[0], size[1], c + 1);
                }
                double[][] times = new double[callers][calls];
                CyclicBarrier start = new CyclicBarrier(callers + 1);
                CountDownLatch done = new CountDownLatch(callers);
                String methodName = methodNames.get(m);
                for (int c = 0; c < callers; c++) {
                    final int caller = c;
                    Call call = frames[c].methods().get(methodName);
                    Thread thread = new Thread(() -> {
                        try {
                            // Warm-up, before the clock starts: a new thread's first calls also
                            // pay for the fresh memory that the JVM's array copies come from.
                            for (int k = 0; k < 3; k++) {
                                call.run();
                            }
                            start.await();
                            for (int k = 0; k < calls; k++) {
                                long t0 = System.nanoTime();
                                call.run();
                                times[caller][k] = (System.nanoTime() - t0) / 1e6;
                            }
                        } catch (Exception e) {
                            throw new RuntimeException(e);
                        } finally {
                            done.countDown();
                        }
                    }, "lmv-load-" + c);
                    thread.start();
                }
                start.await();
                long t0 = System.nanoTime();
                done.await();
                double seconds = (System.nanoTime() - t0) / 1e9;
                Thread.sleep(50);
                double[] all = Arrays.stream(times).flatMapToDouble(Arrays::stream).toArray();
                Arrays.sort(all);
                System.out.printf(Locale.ROOT, "@Concurrent callers, each on its own frame, back to back: calls/s,"
                        + " median / p95 ms, threads in the process after|%s %s, N=%d\t%.0f calls/s, %.2f / %.2f,"
                        + " %s%n", sizeName, methodName, callers, callers * calls / seconds,
                        percentile(all, 0.5), percentile(all, 0.95), processThreads());
            }
        }
    }

    private static void emit(String key, double[] times) {
        double[] sorted = times.clone();
        Arrays.sort(sorted);
        System.out.printf(Locale.ROOT, "@%s\t%.2f / %.2f%n", key, percentile(sorted, 0.5), percentile(sorted, 0.95));
    }

    private static double percentile(double[] sorted, double q) {
        int index = (int) Math.ceil(q * sorted.length) - 1;
        return sorted[Math.max(0, Math.min(sorted.length - 1, index))];
    }
}
