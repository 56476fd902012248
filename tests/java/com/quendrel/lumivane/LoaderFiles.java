package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;
import java.util.zip.ZipOutputStream;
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
        byte[] marker = (BuildVersion.MODULE_VERSION_MARKER + NativeLibrary.VERSION).getBytes(StandardCharsets.US_ASCII);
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

    // The kernel may still hold the mount for a moment after the process that used it ended.
    static void unmount(Path folder) throws Exception {
        String failure = null;
        for (int attempt = 0; attempt < 20; attempt++) {
            failure = run("umount", folder.toString());
            if (failure == null) {
                return;
            }
            Thread.sleep(100);
        }
        throw new AssertionError("umount " + folder + ": " + failure);
    }

    /**
     * A JDK 25's java, from the property lumivane.test.jdk25 (a JDK folder) or the first
     * {@code /usr/lib/jvm/*-25*} with one; null if there is none, or under an emulator (whose
     * tests use a jar for another processor).
     */
    static Path jdk25Java() throws IOException {
        if (System.getProperty("lumivane.test.emulator") != null) {
            return null;
        }
        String chosen = System.getProperty("lumivane.test.jdk25");
        if (chosen != null && !chosen.isEmpty()) {
            Path java = Path.of(chosen, "bin", "java");
            return Files.isExecutable(java) ? java : null;
        }
        Path jvms = Path.of("/usr/lib/jvm");
        if (!Files.isDirectory(jvms)) {
            return null;
        }
        try (Stream<Path> entries = Files.list(jvms)) {
            return entries.filter(jdk -> jdk.getFileName().toString().matches(".*-25([-.].*)?"))
                    .map(jdk -> jdk.resolve("bin").resolve("java")).filter(Files::isExecutable).sorted()
                    .findFirst().orElse(null);
        }
    }

    /** A class path of the entries given. */
    static String classPath(Path... entries) {
        StringBuilder path = new StringBuilder();
        for (Path entry : entries) {
            path.append(path.length() == 0 ? "" : File.pathSeparator).append(entry);
        }
        return path.toString();
    }

    // Hand-made headers of modules for other platforms: only what a loader reads to tell what a
    // file is, padded with zeros.

    /** An ELF64 shared object header, little-endian, for the ELF machine given (62 x86-64, 183 aarch64). */
    static Path elfModule(Path file, int machine) throws IOException {
        ByteBuffer header = ByteBuffer.allocate(4096).order(ByteOrder.LITTLE_ENDIAN);
        header.put(new byte[] {0x7f, 'E', 'L', 'F', 2, 1, 1, 0});
        header.putShort(16, (short) 3).putShort(18, (short) machine).putInt(20, 1);
        header.putShort(52, (short) 64).putShort(54, (short) 56).putShort(58, (short) 64);
        return Files.write(file, header.array());
    }

    /** A PE header of a DLL for the COFF machine given (0x8664 x86-64, 0xaa64 arm64). */
    static Path peModule(Path file, int machine) throws IOException {
        ByteBuffer header = ByteBuffer.allocate(512).order(ByteOrder.LITTLE_ENDIAN);
        header.put(0, (byte) 'M').put(1, (byte) 'Z').putInt(0x3c, 0x40);
        header.putInt(0x40, 0x4550).putShort(0x44, (short) machine).putShort(0x56, (short) 0x2022);
        return Files.write(file, header.array());
    }

    /** A 64-bit Mach-O dylib header for the CPU type given (0x0100000c arm64, 0x01000007 x86-64). */
    static Path machOModule(Path file, int cpu) throws IOException {
        ByteBuffer header = ByteBuffer.allocate(4096).order(ByteOrder.LITTLE_ENDIAN);
        header.putInt(0, 0xfeedfacf).putInt(4, cpu).putInt(12, 6);
        return Files.write(file, header.array());
    }

    /** A universal Mach-O header naming slices for the CPU types given, each a dylib header in the file. */
    static Path universalMachO(Path file, int... cpus) throws IOException {
        ByteBuffer fat = ByteBuffer.allocate(4096 * (cpus.length + 1)).order(ByteOrder.BIG_ENDIAN);
        fat.putInt(0, 0xcafebabe).putInt(4, cpus.length);
        for (int k = 0; k < cpus.length; k++) {
            int offset = 4096 * (k + 1);
            fat.putInt(8 + 20 * k, cpus[k]).putInt(16 + 20 * k, offset).putInt(20 + 20 * k, 4096).putInt(24 + 20 * k, 12);
            fat.order(ByteOrder.LITTLE_ENDIAN).putInt(offset, 0xfeedfacf).putInt(offset + 4, cpus[k]).putInt(offset + 12, 6);
            fat.order(ByteOrder.BIG_ENDIAN);
        }
        return Files.write(file, fat.array());
    }

    /** The first {@code length} bytes of the built module. */
    static Path truncatedModule(Path file, int length) throws IOException {
        return Files.write(file, Arrays.copyOf(Files.readAllBytes(builtModule()), length));
    }

    /** A copy of the built module whose version marker is spoilt: a module of this platform that names no version. */
    static Path moduleWithoutVersion(Path file) throws IOException {
        byte[] bytes = Files.readAllBytes(builtModule());
        int at = indexOf(bytes, BuildVersion.MODULE_VERSION_MARKER.getBytes(StandardCharsets.US_ASCII));
        assertEquals(true, at >= 0, "the module names its version");
        bytes[at] = 'L';
        return Files.write(file, bytes);
    }

    /** A copy of a jar with entries added (name, content). */
    static Path jarWith(Path jar, Path copy, String... entries) throws IOException {
        try (ZipInputStream in = new ZipInputStream(Files.newInputStream(jar));
                ZipOutputStream out = new ZipOutputStream(Files.newOutputStream(copy))) {
            for (ZipEntry entry; (entry = in.getNextEntry()) != null; ) {
                out.putNextEntry(new ZipEntry(entry.getName()));
                in.transferTo(out);
                out.closeEntry();
            }
            for (int k = 0; k + 1 < entries.length; k += 2) {
                out.putNextEntry(new ZipEntry(entries[k]));
                out.write(entries[k + 1].getBytes(StandardCharsets.US_ASCII));
                out.closeEntry();
            }
        }
        return copy;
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
