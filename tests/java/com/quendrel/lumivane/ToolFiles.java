package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quendrel.lumivane.lmv.Lmv;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/** Frames in PGM files, and runs of the lmv tool, in this JVM or in a fresh one, for the tests. */
final class ToolFiles {
    private ToolFiles() {}

    /** A frame as the tests see a PGM file. */
    static final class Pgm {
        final int width;
        final int height;
        final int maxval;
        final short[] samples;

        Pgm(int width, int height, int maxval, short[] samples) {
            this.width = width;
            this.height = height;
            this.maxval = maxval;
            this.samples = samples;
        }

        int[] unsigned() {
            int[] values = new int[samples.length];
            for (int k = 0; k < values.length; k++) {
                values[k] = samples[k] & 0xFFFF;
            }
            return values;
        }
    }

    /** What one run of the tool gave. */
    static final class Run {
        final int status;
        final String out;
        final String err;

        Run(int status, String out, String err) {
            this.status = status;
            this.out = out;
            this.err = err;
        }

        Run assertSucceeded() {
            assertEquals(0, status, () -> "exit status; stderr: " + err + "; stdout: " + out);
            return this;
        }

        @Override
        public String toString() {
            return "status " + status + ", stdout [" + out + "], stderr [" + err + "]";
        }
    }

    /** Random samples 0 … maxval, with smooth content and noise, so that filters change them. */
    static short[] frame(int width, int height, int maxval, long seed) {
        Random random = new Random(seed);
        short[] samples = new short[width * height];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                double smooth = 0.5 + 0.35 * Math.sin(x * 0.21 + seed) * Math.cos(y * 0.17);
                double edge = x > width / 2 ? 0.1 : 0;
                double value = (smooth + edge + 0.08 * random.nextGaussian()) * maxval;
                samples[y * width + x] = (short) Math.max(0, Math.min(maxval, Math.round(value)));
            }
        }
        return samples;
    }

    static Path write(Path path, int width, int height, int maxval, short[] samples) throws IOException {
        byte[] header = ("P5\n" + width + " " + height + "\n" + maxval + "\n").getBytes(StandardCharsets.US_ASCII);
        int bytes = maxval < 256 ? 1 : 2;
        byte[] data = new byte[header.length + samples.length * bytes];
        System.arraycopy(header, 0, data, 0, header.length);
        for (int k = 0; k < samples.length; k++) {
            if (bytes == 2) {
                data[header.length + 2 * k] = (byte) (samples[k] >>> 8);
                data[header.length + 2 * k + 1] = (byte) samples[k];
            } else {
                data[header.length + k] = (byte) samples[k];
            }
        }
        Files.write(path, data);
        return path;
    }

    /** Reads a PGM file as the tool writes it: exactly "P5\nW H\nMAXVAL\n" and the samples. */
    static Pgm read(Path path) throws IOException {
        byte[] data = Files.readAllBytes(path);
        int at = 0;
        String[] fields = new String[4];
        for (int k = 0; k < 4; k++) {
            int start = at;
            while (data[at] != (k == 1 ? ' ' : '\n')) {
                at++;
            }
            fields[k] = new String(data, start, at - start, StandardCharsets.US_ASCII);
            at++;
        }
        assertEquals("P5", fields[0], path + ": magic");
        int width = Integer.parseInt(fields[1]);
        int height = Integer.parseInt(fields[2]);
        int maxval = Integer.parseInt(fields[3]);
        int bytes = maxval < 256 ? 1 : 2;
        assertEquals((long) at + (long) width * height * bytes, data.length, path + ": file length");
        short[] samples = new short[width * height];
        for (int k = 0; k < samples.length; k++) {
            samples[k] = bytes == 2 ? (short) (((data[at + 2 * k] & 0xFF) << 8) | (data[at + 2 * k + 1] & 0xFF))
                    : (short) (data[at + k] & 0xFF);
        }
        return new Pgm(width, height, maxval, samples);
    }

    /** Runs the tool in this JVM. */
    static Run run(String... args) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int status;
        try (PrintStream outStream = new PrintStream(out, true, StandardCharsets.UTF_8);
                PrintStream errStream = new PrintStream(err, true, StandardCharsets.UTF_8)) {
            status = Lmv.run(args, outStream, errStream);
        }
        return new Run(status, out.toString(StandardCharsets.UTF_8), err.toString(StandardCharsets.UTF_8));
    }

    static Run run(List<String> args) {
        return run(args.toArray(new String[0]));
    }

    /** The build's library jar: the library classes and the module. */
    static Path libraryJar() {
        return jarNamedBy("lumivane.test.jar");
    }

    /** The build's lmv.jar, for {@code java -jar}: the tool, with the library jar beside it. */
    static Path toolJar() {
        return jarNamedBy("lumivane.test.tool");
    }

    private static Path jarNamedBy(String property) {
        String jar = System.getProperty(property);
        assertTrue(jar != null && Files.isRegularFile(Path.of(jar)), property + " names a built jar: " + jar);
        return Path.of(jar);
    }

    static Path javaExecutable() {
        return Path.of(System.getProperty("java.home"), "bin", "java");
    }

    /**
     * Runs {@code java JVM_ARGS...} in a fresh JVM (no java.library.path unless the arguments set
     * one), under -Xcheck:jni; a JNI warning fails the calling test.
     */
    static Run runJvm(Path folder, List<String> jvmArgs) throws IOException, InterruptedException {
        Run run = runJava(javaExecutable(), folder, jvmArgs);
        assertTrue(!run.err.contains("in native method") && !run.err.contains("JNI call made without checking"),
                () -> "JNI warning: " + run.err);
        return run;
    }

    /** Runs the java executable given with JVM_ARGS, in folder, under -Xcheck:jni. */
    static Run runJava(Path java, Path folder, List<String> jvmArgs) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(java.toString(), "-Xcheck:jni"));
        command.addAll(jvmArgs);
        Path out = Files.createTempFile(folder, "stdout", ".txt");
        Path err = Files.createTempFile(folder, "stderr", ".txt");
        ProcessBuilder builder = new ProcessBuilder(command).directory(folder.toFile())
                .redirectOutput(out.toFile()).redirectError(err.toFile());
        builder.environment().remove("JAVA_TOOL_OPTIONS");
        Process process = builder.start();
        if (!process.waitFor(10, TimeUnit.MINUTES)) {
            process.destroyForcibly();
            throw new AssertionError("the JVM did not finish: " + command);
        }
        Run run = new Run(process.exitValue(), Files.readString(out), Files.readString(err));
        Files.delete(out);
        Files.delete(err);
        return run;
    }

    /** Every file under {@code folder} with its content, to see that a failed run wrote nothing. */
    static Map<String, byte[]> snapshot(Path folder) throws IOException {
        Map<String, byte[]> files = new TreeMap<>();
        try (Stream<Path> walk = Files.walk(folder)) {
            for (Path path : (Iterable<Path>) walk::iterator) {
                if (Files.isRegularFile(path, java.nio.file.LinkOption.NOFOLLOW_LINKS)) {
                    files.put(folder.relativize(path).toString(), Files.readAllBytes(path));
                } else if (!path.equals(folder)) {
                    files.put(folder.relativize(path) + "/", new byte[0]);
                }
            }
        }
        return files;
    }
}
