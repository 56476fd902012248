package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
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

/** {@code lmv diffuse} against nativeAnisotropicDiffusion called directly on the samples as ints. */
class ToolDiffuseTest {
    private static final int WIDTH = 33;
    private static final int HEIGHT = 28;

    @TempDir
    Path folder;

    // options; whether the guide file is used; iterations, kappa base, kappa range
    static Stream<Arguments> optionSets() {
        return Stream.of(
                Arguments.of(List.of(), false, new int[] {10, 64, 192}),
                Arguments.of(List.of("--iterations", "3", "--kappa", "2000,6000"), false, new int[] {3, 2000, 6000}),
                Arguments.of(List.of("--guide", "GUIDE", "--kappa=-3000,9000", "--iterations=2"), true,
                        new int[] {2, -3000, 9000}));
    }

    @ParameterizedTest
    @MethodSource("optionSets")
    void writesWhatTheLibraryComputesForTheOptions(List<String> options, boolean guided, int[] p) throws Exception {
        // Full 16-bit range: samples above 32767 must reach the library as large positive values.
        short[] samples = ToolFiles.frame(WIDTH, HEIGHT, 65535, 31);
        short[] guideSamples = ToolFiles.frame(WIDTH, HEIGHT, 65535, 32);
        Path in = ToolFiles.write(folder.resolve("in.pgm"), WIDTH, HEIGHT, 65535, samples);
        Path guide = ToolFiles.write(folder.resolve("guide.pgm"), WIDTH, HEIGHT, 65535, guideSamples);
        Path out = folder.resolve("out.pgm");
        List<String> args = new ArrayList<>(List.of("diffuse", in.toString(), out.toString()));
        for (String option : options) {
            args.add(option.replace("GUIDE", guide.toString()));
        }
        ToolFiles.run(args).assertSucceeded();

        int[] input = new int[samples.length];
        for (int k = 0; k < input.length; k++) {
            input[k] = samples[k] & 0xFFFF;
        }
        int[] expected = new int[samples.length];
        LmvNativeMethods.nativeAnisotropicDiffusion(input, guided ? guideSamples : samples, WIDTH, HEIGHT, p[0], p[1], p[2],
                expected);
        int[] result = ToolFiles.read(out).unsigned();
        assertArrayEquals(expected, result);
        assertFalse(Arrays.equals(input, result), "the diffusion changed the frame");
    }
}
