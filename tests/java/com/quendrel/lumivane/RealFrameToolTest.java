package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The tool end to end on a real camera frame: the raw file that Debian's rawtran-doc ships,
 * turned into a PGM of its unprocessed mosaic by unprocessed_raw (libraw-bin), run through
 * {@code java -jar lmv.jar}, and each result compared with the library called directly.
 */
class RealFrameToolTest {
    @TempDir
    static Path folder;

    private static Path framePath;
    private static ToolFiles.Pgm frame;

    @BeforeAll
    static void convertTheRawFile() throws Exception {
        Path raw = CameraRaw.find();
        Path copy = Files.copy(raw, folder.resolve(raw.getFileName()));
        Process convert;
        try {
            convert = new ProcessBuilder("unprocessed_raw", copy.getFileName().toString()).directory(folder.toFile())
                    .redirectErrorStream(true).redirectOutput(folder.resolve("unprocessed_raw.log").toFile()).start();
        } catch (IOException e) {
            throw new AssertionError("unprocessed_raw cannot be started; scripts/setup.sh installs libraw-bin", e);
        }
        assertTrue(convert.waitFor(2, TimeUnit.MINUTES), "unprocessed_raw finishes");
        assertEquals(0, convert.exitValue(), () -> read(folder.resolve("unprocessed_raw.log")));
        framePath = folder.resolve(copy.getFileName() + ".pgm");
        frame = ToolFiles.read(framePath);
        assertTrue(frame.width > 1000 && frame.height > 1000, frame.width + " x " + frame.height);
        int largest = Arrays.stream(frame.unsigned()).max().orElse(0);
        assertTrue(largest > 1000, "a real exposure, not an empty frame: largest sample " + largest);
    }

    private static String read(Path path) {
        try {
            return Files.readString(path);
        } catch (IOException e) {
            return e.toString();
        }
    }

    private static ToolFiles.Run tool(String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of("-jar", ToolFiles.toolJar().toString()));
        command.addAll(List.of(args));
        ToolFiles.Run run = ToolFiles.runJvm(folder, command).assertSucceeded();
        assertEquals("", run.err);
        return run;
    }

    @Test
    void blurMatchesTheLibrary() throws Exception {
        Path out = folder.resolve("blur.pgm");
        // A region with odd corners, as the frame's active area has.
        tool("blur", framePath.toString(), out.toString(), "--kernel", "5x3", "--region", "75,13,3001,2001",
                "--iterations", "2", "--classes", "2");
        short[] expected = new short[frame.samples.length];
        LmvNativeMethods.nativeBoxBlur(frame.samples, expected, frame.width, frame.height, 5, 3, 75, 13, 3001, 2001, 2, 2);
        assertResult(expected, out);
    }

    @Test
    void denoiseMatchesTheLibrary() throws Exception {
        Path out = folder.resolve("denoise.pgm");
        tool("denoise", framePath.toString(), out.toString(), "--radius", "2", "--black", "127,128,128,127",
                "--white", "3700,3700,3700,3700");
        short[] expected = new short[frame.samples.length];
        LmvNativeMethods.nativeBilateralDenoise(frame.samples, frame.samples, frame.width, frame.height, 0, 0,
                frame.width, frame.height, 2, new double[] {127, 128, 128, 127}, new double[] {3700, 3700, 3700, 3700},
                expected);
        assertResult(expected, out);
    }

    @Test
    void diffuseMatchesTheLibrary() throws Exception {
        Path out = folder.resolve("diffuse.pgm");
        tool("diffuse", framePath.toString(), out.toString(), "--iterations", "4", "--kappa", "40,120");
        int[] expected = new int[frame.samples.length];
        LmvNativeMethods.nativeAnisotropicDiffusion(frame.unsigned(), frame.samples, frame.width, frame.height, 4, 40, 120,
                expected);
        int[] result = ToolFiles.read(out).unsigned();
        assertArrayEquals(expected, result);
        assertFalse(Arrays.equals(frame.unsigned(), result), "the diffusion changed the frame");
    }

    @Test
    void alignFindsTheShiftOfAMovedCopy() throws Exception {
        short[] moved = TestFrames.shifted(frame.samples, frame.width, frame.height, 4, -2, frame.samples);
        Path target = ToolFiles.write(folder.resolve("moved.pgm"), frame.width, frame.height, frame.maxval, moved);
        ToolFiles.Run run = tool("align", framePath.toString(), target.toString());
        assertEquals("4 -2\n", run.out);
        int[] shift = new int[2];
        // The default: radius 16, the largest window, which makes the frames exactly as large as needed.
        LmvNativeMethods.nativeComputeAlignment(frame.samples, moved, frame.width - 32, frame.height - 32, 16, 8, shift);
        assertArrayEquals(new int[] {4, -2}, shift);
    }

    @Test
    void demoRunsOnTheRealFrame() throws Exception {
        Path out = folder.resolve("demo");
        ToolFiles.Run run = tool("demo", framePath.toString(), "--out", out.toString());
        assertTrue(run.out.contains("found 6 -4 (moved by 6 -4)"), run.out);
        for (String name : List.of("blur.pgm", "denoise-preview.png", "diffuse-closeup.png")) {
            assertTrue(Files.size(out.resolve(name)) > 1000, name);
        }
    }

    /** The same commands from the TIFF that unprocessed_raw -T writes of the frame, with TIFF and PGM results. */
    @Test
    void commandsFromTheTiffOfTheFrame() throws Exception {
        Process convert = new ProcessBuilder("unprocessed_raw", "-T", framePath.getFileName().toString().replace(".pgm", ""))
                .directory(folder.toFile()).redirectErrorStream(true)
                .redirectOutput(folder.resolve("unprocessed_raw-T.log").toFile()).start();
        assertTrue(convert.waitFor(2, TimeUnit.MINUTES), "unprocessed_raw -T finishes");
        assertEquals(0, convert.exitValue(), () -> read(folder.resolve("unprocessed_raw-T.log")));
        Path tiff = Path.of(framePath.toString().replace(".pgm", ".tiff"));

        Path blurred = folder.resolve("blur-from-tiff.tif");
        tool("blur", tiff.toString(), blurred.toString(), "--kernel", "5x3", "--region", "75,13,3001,2001");
        short[] expected = new short[frame.samples.length];
        LmvNativeMethods.nativeBoxBlur(frame.samples, expected, frame.width, frame.height, 5, 3, 75, 13, 3001, 2001, 3, 1);
        assertArrayEquals(expected, ToolTiffTest.readTiff(blurred));

        Path denoised = folder.resolve("denoise-from-tiff.pgm");
        tool("denoise", tiff.toString(), denoised.toString(), "--black", "127,128,128,127", "--white",
                "3700,3700,3700,3700");
        LmvNativeMethods.nativeBilateralDenoise(frame.samples, frame.samples, frame.width, frame.height, 0, 0,
                frame.width, frame.height, 2, new double[] {127, 128, 128, 127}, new double[] {3700, 3700, 3700, 3700},
                expected);
        assertArrayEquals(expected, ToolFiles.read(denoised).samples);

        Path diffused = folder.resolve("diffuse-from-tiff.tiff");
        tool("diffuse", tiff.toString(), diffused.toString(), "--iterations", "4", "--kappa", "40,120");
        int[] diffusion = new int[frame.samples.length];
        LmvNativeMethods.nativeAnisotropicDiffusion(frame.unsigned(), frame.samples, frame.width, frame.height, 4, 40,
                120, diffusion);
        short[] result = ToolTiffTest.readTiff(diffused);
        for (int k = 0; k < result.length; k++) {
            assertEquals(diffusion[k], result[k] & 0xFFFF);
        }

        short[] moved = TestFrames.shifted(frame.samples, frame.width, frame.height, -2, 6, frame.samples);
        Path target = ToolFiles.write(folder.resolve("moved-for-tiff.pgm"), frame.width, frame.height, frame.maxval, moved);
        assertEquals("-2 6\n", tool("align", tiff.toString(), target.toString()).out);
    }

    private static void assertResult(short[] expected, Path out) throws IOException {
        ToolFiles.Pgm result = ToolFiles.read(out);
        assertEquals(frame.width, result.width);
        assertEquals(frame.height, result.height);
        assertEquals(frame.maxval, result.maxval);
        assertArrayEquals(expected, result.samples);
        assertFalse(Arrays.equals(frame.samples, result.samples), "the filter changed the frame");
    }
}
