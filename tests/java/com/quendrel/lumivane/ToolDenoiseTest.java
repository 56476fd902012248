package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** {@code lmv denoise} against nativeBilateralDenoise called directly. */
class ToolDenoiseTest {
    private static final int WIDTH = 41;
    private static final int HEIGHT = 30;
    private static final int MAXVAL = 4095;
    private static final int GUIDE_MAXVAL = 3000;

    @TempDir
    Path folder;

    // options; whether the guide file is used; radius, region x, y, w, h; black levels; white levels
    static Stream<Arguments> optionSets() {
        double[] zero = {0, 0, 0, 0};
        return Stream.of(
                Arguments.of(List.of(), false, new int[] {2, 0, 0, WIDTH, HEIGHT}, zero,
                        new double[] {MAXVAL, MAXVAL, MAXVAL, MAXVAL}),
                Arguments.of(List.of("--guide", "GUIDE"), true, new int[] {2, 0, 0, WIDTH, HEIGHT}, zero,
                        new double[] {GUIDE_MAXVAL, GUIDE_MAXVAL, GUIDE_MAXVAL, GUIDE_MAXVAL}),
                Arguments.of(List.of("--radius", "3", "--black", "100,120.5,90,-4", "--white", "2000,2500,1800,4000"), false,
                        new int[] {3, 0, 0, WIDTH, HEIGHT}, new double[] {100, 120.5, 90, -4},
                        new double[] {2000, 2500, 1800, 4000}),
                Arguments.of(List.of("--guide=GUIDE", "--region=13,9,7,5", "--radius=4", "--white=1e3,1e3,1e3,1e3"), true,
                        new int[] {4, 13, 9, 7, 5}, zero, new double[] {1000, 1000, 1000, 1000}));
    }

    @ParameterizedTest
    @MethodSource("optionSets")
    void writesWhatTheLibraryComputesForTheOptions(List<String> options, boolean guided, int[] p, double[] black,
            double[] white) throws Exception {
        short[] samples = ToolFiles.frame(WIDTH, HEIGHT, MAXVAL, 21);
        short[] guideSamples = ToolFiles.frame(WIDTH, HEIGHT, GUIDE_MAXVAL, 22);
        Path in = ToolFiles.write(folder.resolve("in.pgm"), WIDTH, HEIGHT, MAXVAL, samples);
        Path guide = ToolFiles.write(folder.resolve("guide.pgm"), WIDTH, HEIGHT, GUIDE_MAXVAL, guideSamples);
        Path out = folder.resolve("out.pgm");
        List<String> args = new ArrayList<>(List.of("denoise", in.toString(), out.toString()));
        for (String option : options) {
            args.add(option.replace("GUIDE", guide.toString()));
        }
        ToolFiles.run(args).assertSucceeded();

        short[] expected = new short[samples.length];
        LmvNativeMethods.nativeBilateralDenoise(samples, guided ? guideSamples : samples, WIDTH, HEIGHT, p[1], p[2], p[3],
                p[4], p[0], black, white, expected);
        ToolFiles.Pgm result = ToolFiles.read(out);
        assertEquals(MAXVAL, result.maxval);
        assertArrayEquals(expected, result.samples);
        assertFalse(Arrays.equals(samples, result.samples), "the filter changed the frame");
    }
}
