package com.quendrel.lumivane.bench;

import com.quendrel.lumivane.NativeLibrary;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

/**
 * What loading the module costs in a fresh JVM, as a desktop application pays it at every
 * start: {@link NativeLibrary#load()} from the jar beside a minimal loader (the jar's resource
 * copied to a file, then {@code System.load}) and {@code System.load} of a file extracted
 * beforehand. Each case runs in fresh JVMs started in turn, case after case, round after round,
 * so that a change of load on the machine hits all alike; each figure is the median of the
 * rounds, timed in the child from just before its first use of the loader to the return. One
 * more child per case counts the classes that the JVM loads meanwhile ({@code -Xlog:class+load}).
 *
 * <p>Usage: {@code ColdLoadBench [--rounds N] [--java JAVA] [--compare JAR]...} with the library
 * jar (the one with the module) on the class path; JAVA, the java executable of the children, is
 * this JVM's unless given. Each {@code --compare} adds a case: {@link NativeLibrary#load()} from
 * another library jar (an earlier build's, say), measured in turn with the others. The children
 * leave {@code java.library.path} at the JVM's default, extract into a folder of the benchmark's
 * own, and enable native access for the class path, so that no JDK prints a warning.
 * {@code --child CASE ...} measures in this JVM.
 */
public final class ColdLoadBench {
    private static final String[] CASES = {"loader", "minimal", "extracted"};
    private static final String[] TITLES = {"NativeLibrary.load() from the jar", "minimal loader: the resource copied to a file, System.load",
        "System.load of a file extracted before"};
    private static final int MINIMAL = 1;

    private ColdLoadBench() {}

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("--child")) {
            child(args);
            return;
        }
        int rounds = 5;
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        List<String> compared = new ArrayList<>();
        for (int k = 0; k < args.length; k++) {
            if (args[k].equals("--rounds")) {
                rounds = Integer.parseInt(args[++k]);
            } else if (args[k].equals("--java")) {
                java = args[++k];
            } else if (args[k].equals("--compare")) {
                compared.add(Path.of(args[++k]).toAbsolutePath().toString());
            } else {
                throw new IllegalArgumentException("unknown argument " + args[k]);
            }
        }
        parent(java, rounds, compared);
    }

    // --- the measuring JVM -------------------------------------------------------------------

    private static void child(String[] args) throws Exception {
        String mode = args[1];
        // Everything the timed part needs is made before it: no string concatenation inside.
        String resource = args.length > 2 ? args[2] : null;
        String file = args.length > 3 ? args[3] : args.length > 2 ? args[2] : null;
        Path target = file != null ? Path.of(file) : null;
        ClassLoader loader = ColdLoadBench.class.getClassLoader();
        System.out.println("mark before");
        System.out.flush();
        long start = System.nanoTime();
        switch (mode) {
            case "loader":
                NativeLibrary.load();
                break;
            case "minimal":
                try (InputStream in = loader.getResourceAsStream(resource)) {
                    Files.copy(in, target, StandardCopyOption.REPLACE_EXISTING);
                }
                System.load(file);
                break;
            case "extracted":
                System.load(file);
                break;
            default:
                throw new IllegalArgumentException(mode);
        }
        long end = System.nanoTime();
        System.out.println("mark after");
        System.out.println("nanos " + (end - start));
        if (mode.equals("loader")) {
            System.out.println("from " + NativeLibrary.loadedFrom());
        }
    }

    // --- the parent: children in turn, and the table ---------------------------------------------

    // One case of the table: its child's mode, title and class path.
    private static final class Case {
        final String mode;
        final String title;
        final String classPath;

        Case(String mode, String title, String classPath) {
            this.mode = mode;
            this.title = title;
            this.classPath = classPath;
        }
    }

    private static void parent(String java, int rounds, List<String> compared) throws Exception {
        String classPath = System.getProperty("java.class.path");
        List<Case> cases = new ArrayList<>();
        for (int c = 0; c < CASES.length; c++) {
            cases.add(new Case(CASES[c], TITLES[c], classPath));
        }
        String benchJar = Path.of(ColdLoadBench.class.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
        for (String jar : compared) {
            cases.add(new Case("loader", "NativeLibrary.load() from " + jar, jar + File.pathSeparator + benchJar));
        }
        String resource = NativeLibrary.resourcePath();
        Path work = Files.createTempDirectory("lmv-cold-load");
        Path extracted = work.resolve("extracted").resolve(System.mapLibraryName(NativeLibrary.MODULE_NAME));
        Files.createDirectories(extracted.getParent());
        try (InputStream in = ColdLoadBench.class.getClassLoader().getResourceAsStream(resource)) {
            if (in == null) {
                throw new IllegalStateException("no " + resource + " on the class path: put the library jar with the module there");
            }
            Files.copy(in, extracted);
        }
        double[][] millis = new double[cases.size()][rounds];
        String from = null;
        for (int round = 0; round < rounds; round++) {
            for (int c = 0; c < cases.size(); c++) {
                Child run = run(java, cases.get(c), work, round, resource, extracted, false);
                millis[c][round] = run.nanos / 1e6;
                if (run.from != null && c == 0) {
                    from = run.from;
                }
            }
        }
        int[] classes = new int[cases.size()];
        for (int c = 0; c < cases.size(); c++) {
            classes[c] = run(java, cases.get(c), work, rounds, resource, extracted, true).classes;
        }
        deleteTree(work);

        System.out.println("Cold load of the module in a fresh JVM (" + rounds + " rounds, the cases in turn; "
                + javaVersion(java) + "); loader's module from " + from);
        System.out.println();
        System.out.println("| case | median ms | each round, ms | classes loaded |");
        System.out.println("|---|---:|---|---:|");
        double[] medians = new double[cases.size()];
        for (int c = 0; c < cases.size(); c++) {
            medians[c] = median(millis[c]);
            StringBuilder each = new StringBuilder();
            for (double ms : millis[c]) {
                each.append(each.length() == 0 ? "" : ", ").append(String.format(Locale.ROOT, "%.1f", ms));
            }
            System.out.println(String.format(Locale.ROOT, "| %s | %.1f | %s | %d |", cases.get(c).title, medians[c], each,
                    classes[c]));
        }
        double bound = 1.3 * medians[MINIMAL] + 5;
        System.out.println();
        for (int c = 0; c < cases.size(); c++) {
            if (cases.get(c).mode.equals("loader")) {
                System.out.println(String.format(Locale.ROOT, "%s / minimal loader: %.2f; bound 1.3 x minimal + 5 ms = %.1f ms: %s",
                        cases.get(c).title, medians[c] / medians[MINIMAL], bound, medians[c] <= bound ? "within" : "OVER"));
            }
        }
    }

    private static final class Child {
        long nanos;
        int classes;
        String from;
    }

    private static Child run(String java, Case c, Path work, int round, String resource, Path extracted,
            boolean countClasses) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(java, "--enable-native-access=ALL-UNNAMED"));
        if (countClasses) {
            command.add("-Xlog:class+load");
        }
        // The loaders extract into a folder of the benchmark's own, where they sweep nothing of anybody else's.
        command.add("-Djava.io.tmpdir=" + Files.createDirectories(work.resolve("tmp")));
        command.addAll(List.of("-cp", c.classPath, ColdLoadBench.class.getName(), "--child", c.mode));
        if (c.mode.equals("minimal")) {
            Path folder = Files.createDirectories(work.resolve("minimal-" + round));
            command.add(resource);
            command.add(folder.resolve(extracted.getFileName()).toString());
        } else if (c.mode.equals("extracted")) {
            command.add(extracted.toString());
        }
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (process.waitFor() != 0) {
            throw new IllegalStateException("child " + command + " failed: " + out);
        }
        Child child = new Child();
        boolean between = false;
        for (String line : out.split("\n")) {
            if (line.equals("mark before")) {
                between = true;
            } else if (line.equals("mark after")) {
                between = false;
            } else if (between && line.contains("[class,load]")) {
                child.classes++;
            } else if (line.startsWith("nanos ")) {
                child.nanos = Long.parseLong(line.substring("nanos ".length()).trim());
            } else if (line.startsWith("from ")) {
                child.from = line.substring("from ".length());
            }
        }
        return child;
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    private static String javaVersion(String java) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(java, "-version").redirectErrorStream(true).start();
        String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        process.waitFor();
        return out.lines().findFirst().orElse(java);
    }

    private static void deleteTree(Path folder) throws IOException {
        File[] entries = folder.toFile().listFiles();
        if (entries != null) {
            for (File entry : entries) {
                if (entry.isDirectory()) {
                    deleteTree(entry.toPath());
                } else {
                    Files.delete(entry.toPath());
                }
            }
        }
        Files.delete(folder);
    }
}
