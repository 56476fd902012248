package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** {@code lmv blur} against nativeBoxBlur called directly with the parameters the options stand for. */
class ToolBlurTest {
    private static final int WIDTH = 37;
    private static final int HEIGHT = 23;

    @TempDir
    Path folder;

    // options; kernel width, kernel height, region x, y, w, h, classes, iterations
    static Stream<Arguments> optionSets() {
        return Stream.of(
                Arguments.of(List.of(), new int[] {5, 5, 0, 0, WIDTH, HEIGHT, 3, 1}),
                Arguments.of(List.of("--kernel", "3x7", "--iterations", "3"), new int[] {3, 7, 0, 0, WIDTH, HEIGHT, 3, 3}),
                Arguments.of(List.of("--kernel=4x2", "--region=3,5,29,15", "--classes=2"),
                        new int[] {4, 2, 3, 5, 29, 15, 2, 1}),
                Arguments.of(List.of("--region", "1,0,36,23", "--classes", "1", "--kernel", "9x9"),
                        new int[] {9, 9, 1, 0, 36, 23, 1, 1}),
                Arguments.of(List.of("--region", "0,0,1,23", "--kernel", "5X5", "--iterations", "2"),
                        new int[] {5, 5, 0, 0, 1, 23, 3, 2}));
    }

    @ParameterizedTest
    @MethodSource("optionSets")
    void writesWhatTheLibraryComputesForTheOptions(List<String> options, int[] p) throws Exception {
        short[] samples = ToolFiles.frame(WIDTH, HEIGHT, 65535, 11);
        Path in = ToolFiles.write(folder.resolve("in.pgm"), WIDTH, HEIGHT, 65535, samples);
        Path out = folder.resolve("out.pgm");
        List<String> args = new ArrayList<>(List.of("blur", in.toString(), out.toString()));
        args.addAll(options);
        ToolFiles.Run run = ToolFiles.run(args).assertSucceeded();
        assertEquals("", run.out + run.err);

        short[] expected = new short[samples.length];
        LmvNativeMethods.nativeBoxBlur(samples.clone(), expected, WIDTH, HEIGHT, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                p[7]);
        ToolFiles.Pgm result = ToolFiles.read(out);
        assertEquals(WIDTH, result.width);
        assertEquals(HEIGHT, result.height);
        assertEquals(65535, result.maxval);
        assertArrayEquals(expected, result.samples);
    }

    @Test
    void readsAndWritesOneByteSamplesWhenTheMaxvalIsBelow256() throws Exception {
        short[] samples = ToolFiles.frame(WIDTH, HEIGHT, 200, 12);
        Path in = ToolFiles.write(folder.resolve("small.pgm"), WIDTH, HEIGHT, 200, samples);
        Path out = folder.resolve("small-out.pgm");
        ToolFiles.run("blur", in.toString(), out.toString(), "--kernel", "3x3").assertSucceeded();

        short[] expected = new short[samples.length];
        LmvNativeMethods.nativeBoxBlur(samples, expected, WIDTH, HEIGHT, 3, 3, 0, 0, WIDTH, HEIGHT, 3, 1);
        ToolFiles.Pgm result = ToolFiles.read(out);
        assertEquals(200, result.maxval);
        assertArrayEquals(expected, result.samples);
    }

    @Test
    void readsAHeaderWithCommentsAndAnyWhitespace() throws Exception {
        short[] samples = ToolFiles.frame(WIDTH, HEIGHT, 65535, 14);
        Path plain = ToolFiles.write(folder.resolve("plain.pgm"), WIDTH, HEIGHT, 65535, samples);
        byte[] raster = Files.readAllBytes(plain);
        int header = ("P5\n" + WIDTH + " " + HEIGHT + "\n65535\n").length();
        byte[] fancy = ("P5 # written by hand\n#  a second comment\r\n " + WIDTH + "\t" + HEIGHT + "# size\n\f65535\r")
                .getBytes(java.nio.charset.StandardCharsets.US_ASCII);
        byte[] file = java.util.Arrays.copyOf(fancy, fancy.length + raster.length - header);
        System.arraycopy(raster, header, file, fancy.length, raster.length - header);
        Path in = Files.write(folder.resolve("fancy.pgm"), file);
        Path out = folder.resolve("out.pgm");
        ToolFiles.run("blur", in.toString(), out.toString()).assertSucceeded();

        short[] expected = new short[samples.length];
        LmvNativeMethods.nativeBoxBlur(samples, expected, WIDTH, HEIGHT, 5, 5, 0, 0, WIDTH, HEIGHT, 3, 1);
        assertArrayEquals(expected, ToolFiles.read(out).samples);
    }

    @Test
    void replacesAnExistingOutputAndLeavesNoTemporaryFile() throws Exception {
        short[] samples = ToolFiles.frame(WIDTH, HEIGHT, 4095, 13);
        Path in = ToolFiles.write(folder.resolve("in.pgm"), WIDTH, HEIGHT, 4095, samples);
        Path out = folder.resolve("out.pgm");
        Files.writeString(out, "an older, longer file that the result replaces in one step ".repeat(100));
        ToolFiles.run("blur", in.toString(), out.toString()).assertSucceeded();

        short[] expected = new short[samples.length];
        LmvNativeMethods.nativeBoxBlur(samples, expected, WIDTH, HEIGHT, 5, 5, 0, 0, WIDTH, HEIGHT, 3, 1);
        assertArrayEquals(expected, ToolFiles.read(out).samples);
        try (Stream<Path> files = Files.list(folder)) {
            assertEquals(List.of("in.pgm", "out.pgm"), files.map(p -> p.getFileName().toString()).sorted().toList());
        }
        assertFalse(ToolFiles.read(out).maxval > 4095, "a blur keeps the samples within the input's maxval");
    }
}
