package com.quendrel.lumivane.imagej;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quendrel.lumivane.CameraRaw;
import com.quendrel.lumivane.LmvNativeMethods;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * ImageJ itself, under Xvfb, with the plugin jar in a fresh plugins folder: each command driven
 * by its macro string on a real camera frame and on a 4-slice stack, then once more after
 * Refresh Menus (which loads the plugin through a new class loader), every result compared here
 * with the library called directly.
 */
class ImageJPluginTest {
    private static final int[][] STACK_SHIFTS = {{0, 0}, {4, -2}, {-6, 2}, {2, 6}};
    private static final int STACK_WIDTH = 512;
    private static final int STACK_HEIGHT = 384;
    private static final int ALIGN_RADIUS = 8;

    @TempDir
    static Path folder;

    private static TiffFiles.Stack frame;
    private static TiffFiles.Stack guide;
    private static TiffFiles.Stack stack;
    private static Map<String, String> outcomes = new LinkedHashMap<>();
    private static Map<String, List<String>> logs = new LinkedHashMap<>();

    @BeforeAll
    static void runImageJ() throws Exception {
        Path frameFile = convertTheRawFile();
        frame = TiffFiles.read(frameFile);
        guide = blurred(frame);
        TiffFiles.write(folder.resolve("guide.tif"), frame.width, frame.height, guide.slices);
        stack = movedCrops(frame);
        TiffFiles.write(folder.resolve("stack.tif"), STACK_WIDTH, STACK_HEIGHT, stack.slices);

        Path ij = Files.createDirectories(folder.resolve("ij/plugins")).getParent();
        Path plugin = Path.of(property("lumivane.test.pluginjar"));
        Files.copy(plugin, ij.resolve("plugins").resolve(plugin.getFileName()));
        Path steps = Files.writeString(folder.resolve("steps.ijm"), steps());
        Path report = folder.resolve("report.txt");
        runDriver(ij, steps, report);
        readReport(report);
    }

    private static String property(String name) {
        String value = System.getProperty(name);
        assertTrue(value != null && Files.exists(Path.of(value)), name + " names a file: " + value);
        return value;
    }

    private static Path convertTheRawFile() throws Exception {
        Path raw = CameraRaw.find();
        Path copy = Files.copy(raw, folder.resolve("frame.cr2"));
        Process convert = new ProcessBuilder("unprocessed_raw", "-T", copy.getFileName().toString())
                .directory(folder.toFile()).redirectErrorStream(true)
                .redirectOutput(folder.resolve("unprocessed_raw.log").toFile()).start();
        assertTrue(convert.waitFor(2, TimeUnit.MINUTES), "unprocessed_raw finishes");
        assertEquals(0, convert.exitValue(), "unprocessed_raw -T");
        return Files.move(folder.resolve("frame.cr2.tiff"), folder.resolve("frame.tif"));
    }

    private static TiffFiles.Stack blurred(TiffFiles.Stack source) {
        short[] out = new short[source.slice(0).length];
        LmvNativeMethods.nativeBoxBlur(source.slice(0), out, source.width, source.height, 9, 9, 0, 0, source.width,
                source.height, 3, 1);
        return new TiffFiles.Stack(source.width, source.height, List.of(out));
    }

    /** Crops of the frame's centre, each showing it moved by its shift: slice(x + dx, y + dy) = first(x, y). */
    private static TiffFiles.Stack movedCrops(TiffFiles.Stack source) {
        int left = (source.width - STACK_WIDTH) / 2 & ~1;
        int top = (source.height - STACK_HEIGHT) / 2 & ~1;
        List<short[]> slices = new ArrayList<>();
        for (int[] shift : STACK_SHIFTS) {
            short[] slice = new short[STACK_WIDTH * STACK_HEIGHT];
            for (int y = 0; y < STACK_HEIGHT; y++) {
                for (int x = 0; x < STACK_WIDTH; x++) {
                    slice[y * STACK_WIDTH + x] = source.slice(0)[(top + y - shift[1]) * source.width + left + x - shift[0]];
                }
            }
            slices.add(slice);
        }
        return new TiffFiles.Stack(STACK_WIDTH, STACK_HEIGHT, slices);
    }

    private static String steps() {
        StringBuilder steps = new StringBuilder();
        for (int round = 1; round <= 2; round++) {
            if (round == 2) {
                steps.append("#step refresh\nrun(\"Refresh Menus\");\n");
            }
            String r = "-" + round;
            step(steps, "blur-frame" + r, "frame.tif", "makeRectangle(75, 13, 3001, 2001);",
                    "run(\"Lmv Box Blur\", \"kernel_width=5 kernel_height=3 classes=2 iterations=2\");");
            step(steps, "denoise-frame" + r, "guide.tif\");\nopen(\"" + folder.resolve("frame.tif"), "",
                    "run(\"Lmv Bilateral Denoise\", \"radius=2 black=127,128,128,127 white=3700 guide=[guide.tif]\");");
            step(steps, "diffuse-frame" + r, "frame.tif", "makeRectangle(101, 51, 900, 701);",
                    "run(\"Lmv Anisotropic Diffusion\", \"iterations=5 kappa_base=200 kappa_range=800 guide=[same image]\");");
            step(steps, "blur-stack" + r, "stack.tif", "",
                    "run(\"Lmv Box Blur\", \"kernel_width=5 kernel_height=5 classes=3 iterations=1 stack\");");
            step(steps, "denoise-stack" + r, "stack.tif", "",
                    "run(\"Lmv Bilateral Denoise\", \"radius=2 black=512 white=16383 guide=[same image] stack\");");
            step(steps, "diffuse-stack" + r, "stack.tif", "",
                    "run(\"Lmv Anisotropic Diffusion\", \"iterations=5 kappa_base=200 kappa_range=800 guide=[same image] stack\");");
            step(steps, "blur-slice" + r, "stack.tif", "setSlice(2);",
                    "run(\"Lmv Box Blur\", \"kernel_width=5 kernel_height=5 classes=3 iterations=1\");");
            step(steps, "align-stack" + r, "stack.tif", "",
                    "run(\"Lmv Align Stack\", \"radius=" + ALIGN_RADIUS + " threads=0 clear\");\n"
                    + "saveAs(\"Results\", \"" + folder.resolve("align-stack" + r + ".csv") + "\");");
            steps.append("#step loaded" + r + "\nprint(call(\"com.quendrel.lumivane.NativeLibrary.loadedFrom\"));\n");
        }
        steps.append("#step eight-bit\nnewImage(\"grey8\", \"8-bit ramp\", 64, 64, 1);\n"
                + "run(\"Lmv Box Blur\", \"kernel_width=5 kernel_height=5 classes=3 iterations=1\");\n");
        steps.append("#step odd-radius\nopen(\"" + folder.resolve("stack.tif") + "\");\n"
                + "run(\"Lmv Align Stack\", \"radius=3 threads=0\");\n");
        steps.append("#step bad-levels\nopen(\"" + folder.resolve("frame.tif") + "\");\n"
                + "run(\"Lmv Bilateral Denoise\", \"radius=2 black=1,2 white=16383 guide=[same image]\");\n");
        return steps.toString();
    }

    private static void step(StringBuilder steps, String name, String input, String select, String run) {
        steps.append("#step ").append(name).append('\n')
                .append("open(\"").append(folder.resolve(input)).append("\");\n")
                .append(select).append('\n')
                .append(run).append('\n')
                .append("saveAs(\"Tiff\", \"").append(folder.resolve(name + ".tif")).append("\");\n")
                .append("while (nImages > 0) { selectImage(nImages); close(); }\n");
    }

    private static void runDriver(Path ij, Path steps, Path report) throws Exception {
        Path home = Files.createDirectories(folder.resolve("home"));
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        List<String> command = List.of("timeout", "-k", "10", "150", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                java, "-Duser.home=" + home, "-Dplugins.dir=" + ij, "-Xmx2g",
                "-cp", property("lumivane.test.imagej") + ":" + property("lumivane.test.driver"),
                "com.quendrel.lumivane.imagej.driver.ImageJDriver", "run", steps.toString(), report.toString());
        Path output = folder.resolve("imagej-output.txt");
        Process process;
        try {
            process = new ProcessBuilder(command).directory(folder.toFile()).redirectErrorStream(true)
                    .redirectOutput(output.toFile()).start();
        } catch (IOException e) {
            throw new AssertionError("cannot start xvfb-run; scripts/setup.sh installs xvfb and imagej", e);
        }
        if (!process.waitFor(170, TimeUnit.SECONDS)) {
            process.descendants().forEach(ProcessHandle::destroyForcibly);
            process.destroyForcibly();
        }
        // ImageJ's exit status says nothing: the report, step by step, is what it did.
        assertTrue(Files.exists(report), () -> "ImageJ wrote no report; its output: " + read(output));
    }

    private static void readReport(Path report) throws IOException {
        List<String> lines = Files.readAllLines(report);
        assertEquals("done", lines.get(lines.size() - 1), () -> "ImageJ ran every step: " + lines);
        for (String line : lines) {
            String[] parts = line.split("\t", 2);
            if (line.startsWith("step ")) {
                outcomes.put(parts[0].substring(5), parts[1]);
            } else if (line.startsWith("log ")) {
                logs.computeIfAbsent(parts[0].substring(4), k -> new ArrayList<>()).add(parts[1]);
            }
        }
    }

    private static String read(Path path) {
        try {
            return Files.readString(path);
        } catch (IOException e) {
            return e.toString();
        }
    }

    private static TiffFiles.Stack result(String step) throws IOException {
        assertEquals("ok", outcomes.get(step), step + "; its log: " + logs.get(step));
        return TiffFiles.read(folder.resolve(step + ".tif"));
    }

    private static void assertChanged(short[] before, short[] after) {
        assertFalse(Arrays.equals(before, after), "the command changed the image");
    }

    /** Both rounds (before and after Refresh Menus) left `expected` in the frame's result. */
    private static void assertBothRoundsGive(short[] expected, String name) throws IOException {
        for (String round : List.of("-1", "-2")) {
            short[] result = result(name + round).slice(0);
            assertArrayEquals(expected, result, round);
            assertChanged(frame.slice(0), result);
        }
    }

    @Test
    void boxBlurOfASelection() throws IOException {
        short[] expected = new short[frame.slice(0).length];
        LmvNativeMethods.nativeBoxBlur(frame.slice(0), expected, frame.width, frame.height, 5, 3, 75, 13, 3001, 2001, 2, 2);
        assertBothRoundsGive(expected, "blur-frame");
    }

    @Test
    void bilateralDenoiseWithAnotherImageAsGuide() throws IOException {
        short[] expected = new short[frame.slice(0).length];
        LmvNativeMethods.nativeBilateralDenoise(frame.slice(0), guide.slice(0), frame.width, frame.height, 0, 0,
                frame.width, frame.height, 2, new double[] {127, 128, 128, 127}, new double[] {3700, 3700, 3700, 3700},
                expected);
        assertBothRoundsGive(expected, "denoise-frame");
    }

    @Test
    void diffusionOfASelectionIsTheWholeImagesThere() throws IOException {
        int[] whole = new int[frame.slice(0).length];
        LmvNativeMethods.nativeAnisotropicDiffusion(unsigned(frame.slice(0)), frame.slice(0), frame.width, frame.height,
                5, 200, 800, whole);
        short[] expected = frame.slice(0).clone();
        for (int y = 51; y < 51 + 701; y++) {
            for (int x = 101; x < 101 + 900; x++) {
                expected[y * frame.width + x] = (short) whole[y * frame.width + x];
            }
        }
        assertBothRoundsGive(expected, "diffuse-frame");
    }

    @Test
    void everySliceOfAStack() throws IOException {
        for (String round : List.of("-1", "-2")) {
            TiffFiles.Stack blurred = result("blur-stack" + round);
            TiffFiles.Stack denoised = result("denoise-stack" + round);
            TiffFiles.Stack diffused = result("diffuse-stack" + round);
            assertEquals(4, blurred.slices.size());
            assertEquals(4, denoised.slices.size());
            assertEquals(4, diffused.slices.size());
            for (int k = 0; k < 4; k++) {
                short[] slice = stack.slice(k);
                short[] blur = new short[slice.length];
                LmvNativeMethods.nativeBoxBlur(slice, blur, STACK_WIDTH, STACK_HEIGHT, 5, 5, 0, 0, STACK_WIDTH,
                        STACK_HEIGHT, 3, 1);
                assertArrayEquals(blur, blurred.slice(k), "blur, slice " + (k + 1));
                short[] denoise = new short[slice.length];
                LmvNativeMethods.nativeBilateralDenoise(slice, slice, STACK_WIDTH, STACK_HEIGHT, 0, 0, STACK_WIDTH,
                        STACK_HEIGHT, 2, new double[] {512, 512, 512, 512}, new double[] {16383, 16383, 16383, 16383},
                        denoise);
                assertArrayEquals(denoise, denoised.slice(k), "denoise, slice " + (k + 1));
                int[] diffuse = new int[slice.length];
                LmvNativeMethods.nativeAnisotropicDiffusion(unsigned(slice), slice, STACK_WIDTH, STACK_HEIGHT, 5, 200,
                        800, diffuse);
                assertArrayEquals(diffuse, unsigned(diffused.slice(k)), "diffusion, slice " + (k + 1));
                assertChanged(slice, diffused.slice(k));
            }
        }
    }

    @Test
    void withoutTheStackKeyOnlyTheCurrentSlice() throws IOException {
        for (String round : List.of("-1", "-2")) {
            TiffFiles.Stack result = result("blur-slice" + round);
            for (int k = 0; k < 4; k++) {
                short[] expected = stack.slice(k);
                if (k == 1) {
                    expected = new short[expected.length];
                    LmvNativeMethods.nativeBoxBlur(stack.slice(k), expected, STACK_WIDTH, STACK_HEIGHT, 5, 5, 0, 0,
                            STACK_WIDTH, STACK_HEIGHT, 3, 1);
                }
                assertArrayEquals(expected, result.slice(k), "slice " + (k + 1));
            }
        }
    }

    @Test
    void alignStackMovesEachSliceByTheLibrarysShift() throws IOException {
        for (String round : List.of("-1", "-2")) {
            TiffFiles.Stack aligned = result("align-stack" + round);
            List<String> rows = Files.readAllLines(folder.resolve("align-stack" + round + ".csv"));
            List<String> header = Arrays.asList(rows.get(0).split(","));
            assertEquals(5, rows.size(), rows.toString());
            for (int k = 0; k < 4; k++) {
                String[] row = rows.get(k + 1).split(",");
                int[] direct = new int[2];
                LmvNativeMethods.nativeComputeAlignment(stack.slice(0), stack.slice(k), STACK_WIDTH - 2 * ALIGN_RADIUS,
                        STACK_HEIGHT - 2 * ALIGN_RADIUS, ALIGN_RADIUS, 4, direct);
                assertArrayEquals(STACK_SHIFTS[k], direct, "the library finds the shift of slice " + (k + 1));
                assertEquals(k + 1, (int) Double.parseDouble(row[header.indexOf("Slice")]));
                assertEquals(direct[0], (int) Double.parseDouble(row[header.indexOf("dx")]), "dx of slice " + (k + 1));
                assertEquals(direct[1], (int) Double.parseDouble(row[header.indexOf("dy")]), "dy of slice " + (k + 1));
                assertArrayEquals(moved(stack.slice(k), direct[0], direct[1]), aligned.slice(k), "slice " + (k + 1));
            }
        }
    }

    private static short[] moved(short[] slice, int dx, int dy) {
        short[] out = new short[slice.length];
        for (int y = 0; y < STACK_HEIGHT; y++) {
            for (int x = 0; x < STACK_WIDTH; x++) {
                int sx = x + dx;
                int sy = y + dy;
                if (sx >= 0 && sx < STACK_WIDTH && sy >= 0 && sy < STACK_HEIGHT) {
                    out[y * STACK_WIDTH + x] = slice[sy * STACK_WIDTH + sx];
                }
            }
        }
        return out;
    }

    @Test
    void eachRoundLoadsTheModuleFromThePluginJar() {
        for (String round : List.of("-1", "-2")) {
            assertEquals("ok", outcomes.get("loaded" + round));
            String loaded = String.join(" ", logs.getOrDefault("loaded" + round, List.of()));
            assertTrue(loaded.contains("lmvnative_ij-") && loaded.contains("extracted from"), loaded);
        }
    }

    @Test
    void refusalsSayWhy() {
        assertTrue(outcomes.get("eight-bit").contains("works on 16-bit images")
                && outcomes.get("eight-bit").contains("8-bit image"), outcomes.get("eight-bit"));
        assertTrue(outcomes.get("odd-radius").contains("Radius must be even"), outcomes.get("odd-radius"));
        assertTrue(outcomes.get("bad-levels").contains("Black: '1,2' is neither one number nor four"),
                outcomes.get("bad-levels"));
    }

    private static int[] unsigned(short[] samples) {
        int[] values = new int[samples.length];
        for (int k = 0; k < values.length; k++) {
            values[k] = samples[k] & 0xFFFF;
        }
        return values;
    }
}
