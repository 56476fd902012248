package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** {@code lmv align}: the shift printed for frames whose content was moved by a known amount. */
class ToolAlignTest {
    @TempDir
    Path folder;

    // frame width, height, content moved by dx, dy, options
    static Stream<Arguments> cases() {
        return Stream.of(
                Arguments.of(120, 90, 4, -2, List.of()),
                Arguments.of(121, 87, -6, 8, List.of("--radius", "10", "--threads", "1")),
                Arguments.of(150, 100, 2, 2, List.of("--window", "40x30", "--radius", "4")),
                Arguments.of(64, 64, -2, 0, List.of("--window=56x56", "--radius=4", "--threads=3")));
    }

    @ParameterizedTest
    @MethodSource("cases")
    void printsTheShiftOfTheContent(int width, int height, int dx, int dy, List<String> options) throws Exception {
        short[] reference = TestFrames.random(width * height, 41);
        short[] target = TestFrames.shifted(reference, width, height, dx, dy, TestFrames.random(width * height, 42));
        Path referencePath = ToolFiles.write(folder.resolve("ref.pgm"), width, height, 65535, reference);
        Path targetPath = ToolFiles.write(folder.resolve("target.pgm"), width, height, 65535, target);
        List<String> args = new ArrayList<>(List.of("align", referencePath.toString(), targetPath.toString()));
        args.addAll(options);
        ToolFiles.Run run = ToolFiles.run(args).assertSucceeded();
        assertEquals(dx + " " + dy + "\n", run.out.replace(System.lineSeparator(), "\n"));
        assertEquals("", run.err);
    }

    @Test
    void framesThatTheWindowFillsGiveTheLibrarysResult() throws Exception {
        // A window that leaves no margin beyond the radius: the tool passes the frames as they are.
        // Unrelated random frames make the result depend on every sample of the window.
        int radius = 6;
        int width = 70;
        int height = 50;
        short[] reference = TestFrames.random(width * height, 43);
        short[] target = TestFrames.random(width * height, 44);
        Path referencePath = ToolFiles.write(folder.resolve("a.pgm"), width, height, 65535, reference);
        Path targetPath = ToolFiles.write(folder.resolve("b.pgm"), width, height, 65535, target);
        ToolFiles.Run run = ToolFiles.run("align", referencePath.toString(), targetPath.toString(), "--radius",
                String.valueOf(radius)).assertSucceeded();
        int[] shift = new int[2];
        LmvNativeMethods.nativeComputeAlignment(reference, target, width - 2 * radius, height - 2 * radius, radius, 4,
                shift);
        String[] printed = run.out.trim().split(" ");
        assertArrayEquals(shift, new int[] {Integer.parseInt(printed[0]), Integer.parseInt(printed[1])});
        assertNotEquals(0, Math.abs(shift[0]) + Math.abs(shift[1]), "these frames pick a shift other than (0, 0)");
    }
}
