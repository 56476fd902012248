package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Assumptions;

/** What the loader tests share: the jars, fresh JVMs that run a probe, modules, mounts. */
final class LoaderFiles {
    private LoaderFiles() {}

    static Path testsJar() throws Exception {
        return Path.of(JarLoadProbe.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    }

    static Path classesJar() throws Exception {
        return Path.of(LmvNativeMethods.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    }

    /** The module file that the build made, in the folder that java.library.path names for the tests. */
    static Path builtModule() {
        Path folder = Path.of(System.getProperty("java.library.path").split(File.pathSeparator)[0]);
        return folder.toAbsolutePath().resolve(System.mapLibraryName(NativeLibrary.MODULE_NAME));
    }

    /** Runs {@code main} of probe in a fresh JVM in folder, with the options and class path given. */
    static ToolFiles.Run probe(Path folder, Class<?> probe, List<String> options, List<Path> classPath, String... args)
            throws Exception {
        List<String> command = new ArrayList<>(options);
        StringBuilder path = new StringBuilder();
        for (Path entry : classPath) {
            path.append(path.length() == 0 ? "" : File.pathSeparator).append(entry);
        }
        command.addAll(List.of("-cp", path.toString(), probe.getName()));
        command.addAll(List.of(args));
        return ToolFiles.runJvm(folder, command);
    }

    /** The line of the probe's output that starts with prefix. */
    static String line(ToolFiles.Run run, String prefix) {
        return run.out.lines().filter(line -> line.startsWith(prefix)).findFirst()
                .orElseThrow(() -> new AssertionError("no line '" + prefix + "' in " + run));
    }

    /** A copy of the built module that names another version of the same length. */
    static Path moduleOfAnotherVersion(Path folder) throws IOException {
        byte[] bytes = Files.readAllBytes(builtModule());
        byte[] marker = ("lmvnative-module-version:" + NativeLibrary.VERSION).getBytes(StandardCharsets.US_ASCII);
        int at = indexOf(bytes, marker);
        assertEquals(true, at >= 0, "the module names its version");
        byte[] other = anotherVersion().getBytes(StandardCharsets.US_ASCII);
        System.arraycopy(other, 0, bytes, at + marker.length - other.length, other.length);
        Files.createDirectories(folder);
        return Files.write(folder.resolve(System.mapLibraryName(NativeLibrary.MODULE_NAME)), bytes);
    }

    static String anotherVersion() {
        StringBuilder other = new StringBuilder();
        for (char c : NativeLibrary.VERSION.toCharArray()) {
            other.append(Character.isDigit(c) ? (c == '9' ? '8' : '9') : c);
        }
        return other.toString();
    }

    private static int indexOf(byte[] bytes, byte[] pattern) {
        outer:
        for (int i = 0; i + pattern.length <= bytes.length; i++) {
            for (int j = 0; j < pattern.length; j++) {
                if (bytes[i + j] != pattern[j]) {
                    continue outer;
                }
            }
            return i;
        }
        return -1;
    }

    /**
     * Mounts a small tmpfs with the options given (for example noexec) on a new folder, or skips
     * the calling test with the reason when this machine does not let the test mount.
     */
    static Path mountTmpfs(Path folder, String options) throws Exception {
        Files.createDirectories(folder);
        Assumptions.assumeTrue(System.getProperty("os.name").startsWith("Linux"), "tmpfs mounts are tested on Linux");
        String failure = run("mount", "-t", "tmpfs", "-o", "size=16m," + options, "tmpfs", folder.toString());
        Assumptions.assumeTrue(failure == null, () -> "skipped: cannot mount a tmpfs with " + options + " here: " + failure);
        return folder;
    }

    static void unmount(Path folder) throws Exception {
        String failure = run("umount", folder.toString());
        if (failure != null) {
            throw new AssertionError("umount " + folder + ": " + failure);
        }
    }

    // Runs a command; null if it succeeded, else its output or the reason it could not start.
    private static String run(String... command) throws InterruptedException {
        try {
            Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
            if (!process.waitFor(30, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                return "timed out";
            }
            String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
            return process.exitValue() == 0 ? null : "status " + process.exitValue() + ": " + output;
        } catch (IOException e) {
            return e.toString();
        }
    }
}
