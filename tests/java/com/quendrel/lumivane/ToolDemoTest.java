package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** {@code lmv demo} on a given frame and on its built-in scene. */
class ToolDemoTest {
    private static final List<String> FILTERS = List.of("blur", "denoise", "diffuse");

    @TempDir
    Path folder;

    @BeforeAll
    static void headless() {
        System.setProperty("java.awt.headless", "true");
    }

    @Test
    void runsTheFourMethodsOnAGivenFrame() throws Exception {
        int width = 150;
        int height = 100;
        short[] samples = ToolFiles.frame(width, height, 4095, 51);
        Path in = ToolFiles.write(folder.resolve("frame.pgm"), width, height, 4095, samples);
        Path out = folder.resolve("results");
        ToolFiles.Run run = ToolFiles.run("demo", in.toString(), "--out", out.toString()).assertSucceeded();

        for (String method : List.of("blur", "denoise", "diffuse", "align")) {
            assertTrue(run.out.lines().anyMatch(line -> line.startsWith(method + " ") && line.contains(" ms ")),
                    method + " has a timed row: " + run.out);
        }
        assertTrue(run.out.contains("found 6 -4 (moved by 6 -4)"), run.out);
        Set<String> expected = new TreeSet<>();
        for (String filter : FILTERS) {
            expected.addAll(List.of(filter + ".pgm", filter + "-preview.png", filter + "-closeup.png"));
        }
        assertEquals(expected, names(out), "a given frame is not written again");

        short[] blurred = new short[samples.length];
        LmvNativeMethods.nativeBoxBlur(samples, blurred, width, height, 5, 5, 0, 0, width, height, 3, 2);
        assertArrayEquals(blurred, ToolFiles.read(out.resolve("blur.pgm")).samples);

        // Previews: one pixel per 2 x 2 cell, before and after side by side with a gap of 8.
        BufferedImage preview = ImageIO.read(out.resolve("blur-preview.png").toFile());
        assertEquals(2 * (width / 2) + 8, preview.getWidth());
        assertEquals(height / 2, preview.getHeight());
        BufferedImage closeUp = ImageIO.read(out.resolve("blur-closeup.png").toFile());
        assertEquals(2 * 4 * (height / 2) + 8, closeUp.getWidth(), "the crop is as large as the frame allows");
    }

    @Test
    void builtInSceneIsTheSameOnEveryRunAndEveryPreviewShowsTheSameBefore() throws Exception {
        Path first = folder.resolve("first");
        Path second = folder.resolve("second");
        ToolFiles.Run run = ToolFiles.run("demo", "--out", first.toString()).assertSucceeded();
        ToolFiles.run("demo", "--out=" + second.toString()).assertSucceeded();
        assertTrue(run.out.contains("built-in scene 3000 x 2000"), run.out);
        assertTrue(run.out.contains("found 6 -4 (moved by 6 -4)"), run.out);

        assertArrayEquals(Files.readAllBytes(first.resolve("input.pgm")), Files.readAllBytes(second.resolve("input.pgm")));
        ToolFiles.Pgm input = ToolFiles.read(first.resolve("input.pgm"));
        assertEquals(3000, input.width);
        assertEquals(2000, input.height);
        assertEquals(16383, input.maxval);
        long distinct = java.util.Arrays.stream(input.unsigned()).distinct().count();
        assertTrue(distinct > 4000, "the scene spans many levels: " + distinct);

        // The same input behind every "before" half; each "after" half differs from it.
        BufferedImage reference = ImageIO.read(first.resolve("blur-preview.png").toFile());
        int half = (reference.getWidth() - 8) / 2;
        for (String filter : FILTERS) {
            ToolFiles.Pgm result = ToolFiles.read(first.resolve(filter + ".pgm"));
            assertFalse(java.util.Arrays.equals(input.samples, result.samples), filter + " changed the scene");
            BufferedImage preview = ImageIO.read(first.resolve(filter + "-preview.png").toFile());
            assertArrayEquals(pixels(reference, 0, half), pixels(preview, 0, half), filter + ": before");
            assertFalse(java.util.Arrays.equals(pixels(preview, 0, half), pixels(preview, half + 8, half)),
                    filter + ": after differs from before");
        }
    }

    private static int[] pixels(BufferedImage image, int left, int width) {
        return image.getRGB(left, 0, width, image.getHeight(), null, 0, width);
    }

    private static Set<String> names(Path folder) throws Exception {
        try (Stream<Path> files = Files.list(folder)) {
            return files.map(p -> p.getFileName().toString()).collect(Collectors.toCollection(TreeSet::new));
        }
    }
}
