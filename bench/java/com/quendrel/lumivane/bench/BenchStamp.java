package com.quendrel.lumivane.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.ZoneOffset;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * When and where a benchmark measured: the date, the commit of the tree, the processor model, the
 * processors this JVM may use, and the load average before the run and, as the JVM exits, after.
 * Printed once per JVM, first, in the form bench/stamp.sh prints, so that a table pasted from the
 * output carries it. Timer and ChildJvm ask for it, and every harness reaches one of them before
 * it prints a figure.
 *
 * <p>The child JVMs that a harness measures in print none (ChildJvm gives them {@code
 * -Dlumivane.bench.stamp=off}), nor do JVMs whose script printed the stamp for all of them
 * ({@code LMV_BENCH_STAMP=off}).
 */
final class BenchStamp {
    private static boolean printed;

    private BenchStamp() {}

    static synchronized void printOnce() {
        if (printed || "off".equals(System.getProperty("lumivane.bench.stamp"))
                || "off".equals(System.getenv("LMV_BENCH_STAMP"))) {
            return;
        }
        printed = true;
        System.out.println(line());
        Runtime.getRuntime().addShutdownHook(new Thread(
                () -> System.out.println("stamp: load average after " + loadAverage()), "bench-stamp"));
    }

    /** The stamp as one line: date, commit, machine, processors, load average before. */
    static String line() {
        String date = ZonedDateTime.now(ZoneOffset.UTC).format(DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm 'UTC'"));
        return "stamp: " + date + "; commit " + commit() + "; " + machine() + "; "
                + processors() + "; load average before " + loadAverage();
    }

    /** The machine's load average over 1, 5 and 15 minutes. */
    static String loadAverage() {
        try {
            String[] parts = Files.readString(Path.of("/proc/loadavg")).split(" ");
            return parts[0] + " " + parts[1] + " " + parts[2];
        } catch (IOException | RuntimeException e) {
            return "not recorded";
        }
    }

    /**
     * The commit that bench/stamp.sh found for the script that started this JVM, else that of the
     * working folder's tree (benchmarks are run from the tree's root), marked when tracked files
     * differ from it.
     */
    private static String commit() {
        String fromScript = System.getenv("LMV_BENCH_COMMIT");
        if (fromScript != null && !fromScript.isEmpty()) {
            return fromScript;
        }
        String head = git("rev-parse", "--short=7", "HEAD");
        if (head == null || head.isEmpty()) {
            return "not recorded";
        }
        String changes = git("status", "--porcelain", "--untracked-files=no");
        return changes == null || changes.isEmpty() ? head : head + " + uncommitted changes";
    }

    private static String git(String... arguments) {
        try {
            List<String> command = new ArrayList<>(List.of("git"));
            command.addAll(List.of(arguments));
            Process process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.DISCARD).start();
            byte[] out = process.getInputStream().readAllBytes();
            if (!process.waitFor(10, TimeUnit.SECONDS) || process.exitValue() != 0) {
                process.destroy();
                return null;
            }
            return new String(out, StandardCharsets.UTF_8).trim();
        } catch (IOException e) {
            return null;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return null;
        }
    }

    /** The processor model from /proc/cpuinfo (and whether a hypervisor runs it), else the architecture. */
    private static String machine() {
        String model = null;
        boolean virtual = false;
        try {
            for (String line : Files.readAllLines(Path.of("/proc/cpuinfo"))) {
                String key = line.split(":", 2)[0].trim();
                if (model == null && (key.equals("model name") || key.equals("Model") || key.equals("Hardware"))) {
                    model = line.split(":", 2)[1].trim();
                }
                virtual |= key.equals("flags") && line.contains(" hypervisor");
            }
        } catch (IOException | RuntimeException e) {
            model = System.getenv("PROCESSOR_IDENTIFIER");
        }
        if (model == null || model.isEmpty()) {
            model = System.getProperty("os.arch");
        }
        return virtual ? model + ", virtual machine" : model;
    }

    /** The processors this JVM may use (its affinity, its container's share) of those the system has online. */
    private static String processors() {
        int available = Runtime.getRuntime().availableProcessors();
        try {
            int count = 0;
            for (String range : Files.readString(Path.of("/sys/devices/system/cpu/online")).trim().split(",")) {
                String[] ends = range.split("-");
                count += ends.length == 1 ? 1 : Integer.parseInt(ends[1]) - Integer.parseInt(ends[0]) + 1;
            }
            return available + " of " + count + " processors available";
        } catch (IOException | RuntimeException e) {
            return available + " processors available";
        }
    }
}
