package com.quendrel.lumivane.bench;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The fresh JVMs that a benchmark measures in, one per build and case, so that no JVM's heap, JIT
 * or thread state carries over from one figure to the next. A child prints its figures as lines
 * that begin with a tag; everything else it prints is passed on to standard error. The parent
 * prints the stamp of the run (BenchStamp) as it first starts a child; the children print none.
 */
final class ChildJvm {
    static {
        BenchStamp.printOnce();
    }

    private ChildJvm() {}

    /**
     * This JVM's {@code java} with a heap of {@code heap} (for example "4g"), set up to load
     * {@code build}: a build folder (its java/lmvnative.jar and native/, beside this benchmark's
     * classes), a native module file (named by {@code lumivane.lmvnative.path}), or "" (this JVM's
     * own class path and library path).
     */
    static List<String> java(String heap, String build) throws Exception {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        command.add("-Xmx" + heap);
        command.add("-Dlumivane.bench.stamp=off");
        command.add("-cp");
        if (!build.isEmpty() && Files.isDirectory(Path.of(build))) {
            command.add(Path.of(build, "java", "lmvnative.jar") + File.pathSeparator + benchClasses());
            command.add("-Djava.library.path=" + Path.of(build, "native"));
        } else {
            command.add(System.getProperty("java.class.path"));
            if (!build.isEmpty()) {
                command.add("-Dlumivane.lmvnative.path=" + build);
            } else if (System.getProperty("java.library.path") != null) {
                command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
            }
        }
        return command;
    }

    /**
     * Runs {@code command} with what users have: no threading-runtime, allocator or vector-unit
     * settings in its environment, only those of {@code environment}. Returns the lines that begin
     * with {@code tag}, without it; the others go to standard error after {@code prefix}. Fails
     * when the child does.
     */
    static List<String> run(List<String> command, Map<String, String> environment, String tag, String prefix)
            throws Exception {
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().keySet().removeIf(name -> name.startsWith("OMP_") || name.startsWith("GOMP_")
                || name.startsWith("KMP_") || name.equals("GLIBC_TUNABLES") || name.equals("LMV_ISA"));
        builder.environment().putAll(environment);
        Process process = builder.start();
        List<String> tagged = new ArrayList<>();
        try (BufferedReader lines = new BufferedReader(
                new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line = lines.readLine(); line != null; line = lines.readLine()) {
                if (line.startsWith(tag)) {
                    tagged.add(line.substring(tag.length()));
                } else {
                    System.err.println(prefix + line);
                }
            }
        }
        if (process.waitFor() != 0) {
            throw new IllegalStateException("the child JVM failed: " + String.join(" ", command));
        }
        return tagged;
    }

    /** The machine's load average over 1, 5 and 15 minutes, to print beside what the children measured. */
    static String loadAverage() {
        return BenchStamp.loadAverage();
    }

    private static String benchClasses() throws Exception {
        return Path.of(ChildJvm.class.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
    }
}
