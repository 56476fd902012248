package com.quendrel.lumivane.imagej;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quendrel.lumivane.CameraRaw;
import com.quendrel.lumivane.LmvNativeMethods;
import java.awt.Rectangle;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.IntPredicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * ImageJ itself, under Xvfb, with the plugin jar in a fresh plugins folder: each command driven
 * by its macro string on a real camera frame and on a 4-slice stack, then once more after
 * Refresh Menus (which loads the plugin through a new class loader), every result compared here
 * with the library called directly. Then what a person does: selections of other shapes, Esc
 * during long runs, the dialogs with their preview, help and remembered values; and two runs of
 * {@code ImageJ -batch}, which has no ImageJ window, one of them with an error.
 */
class ImageJPluginTest {
    private static final int[][] STACK_SHIFTS = {{0, 0}, {4, -2}, {-6, 2}, {2, 6}};
    private static final int STACK_WIDTH = 512;
    private static final int STACK_HEIGHT = 384;
    private static final int ALIGN_RADIUS = 8;
    // A search long enough for ImageJ to show its time.
    private static final int TIMED_RADIUS = 64;
    private static final int[] PAIR_SHIFT = {4, -2};
    private static final Rectangle MEASURED = new Rectangle(100, 100, 200, 200);
    private static final String DRIVER = "com.quendrel.lumivane.imagej.driver.ImageJDriver";

    @TempDir
    static Path folder;

    private static TiffFiles.Stack frame;
    private static TiffFiles.Stack guide;
    private static TiffFiles.Stack stack;
    private static TiffFiles.Stack pair;
    private static Map<String, String> outcomes = new LinkedHashMap<>();
    private static Map<String, List<String>> logs = new LinkedHashMap<>();
    private static BatchRun batchOk;
    private static BatchRun batchError;
    private static BatchRun batchNoImage;
    private static BatchRun batchSaturated;

    @BeforeAll
    static void runImageJ() throws Exception {
        Path frameFile = convertTheRawFile();
        frame = TiffFiles.read(frameFile);
        guide = blurred(frame);
        waitedIterations = iterationsLasting(6000);
        TiffFiles.write(folder.resolve("guide.tif"), frame.width, frame.height, guide.slices);
        stack = movedCrops(frame);
        TiffFiles.write(folder.resolve("stack.tif"), STACK_WIDTH, STACK_HEIGHT, stack.slices);
        pair = new TiffFiles.Stack(frame.width, frame.height,
                List.of(frame.slice(0), moved(frame.slice(0), frame.width, frame.height, -PAIR_SHIFT[0], -PAIR_SHIFT[1])));
        TiffFiles.write(folder.resolve("pair.tif"), frame.width, frame.height, pair.slices);

        Path ij = Files.createDirectories(folder.resolve("ij/plugins")).getParent();
        Path plugin = Path.of(property("lumivane.test.pluginjar"));
        Files.copy(plugin, ij.resolve("plugins").resolve(plugin.getFileName()));
        Path steps = Files.writeString(folder.resolve("steps.ijm"), steps());
        Path report = folder.resolve("report.txt");
        runDriver(ij, steps, report);
        readReport(report);
        batchOk = runBatch(ij, "batch-ok", batchMacro());
        batchError = runBatch(ij, "batch-error", "open(\"" + file("frame.tif") + "\");\n"
                + "run(\"Lmv Bilateral Denoise...\", \"radius=2 black=4000 white=3700 guide=[same image]\");\n"
                + "print(\"after the refusal\");\n");
        batchSaturated = runBatch(ij, "batch-saturated", "newImage(\"white\", \"16-bit black\", 64, 48, 1);\n"
                + "run(\"Set...\", \"value=65535\");\nrun(\"Lmv Bilateral Denoise...\", \"radius=2\");\n"
                + "print(\"after the filter \" + getPixel(10, 10));\n");
        batchNoImage = runBatch(ij, "batch-no-image", "run(\"Lmv Box Blur...\", \"kernel_width=5 kernel_height=5 classes=3"
                + " iterations=1\");\nprint(\"after the refusal\");\n");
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

    private static String file(String name) {
        return folder.resolve(name).toString();
    }

    private static String steps() {
        StringBuilder steps = new StringBuilder();
        for (int round = 1; round <= 2; round++) {
            if (round == 2) {
                steps.append("#step refresh\nrun(\"Refresh Menus\");\n");
            }
            String r = "-" + round;
            step(steps, "blur-frame" + r, "frame.tif", "makeRectangle(75, 13, 3001, 2001);",
                    "run(\"Lmv Box Blur...\", \"kernel_width=5 kernel_height=3 classes=2 iterations=2\");");
            step(steps, "denoise-frame" + r, "guide.tif\");\nopen(\"" + file("frame.tif"), "",
                    "run(\"Lmv Bilateral Denoise...\", \"radius=2 black=127,128,128,127 white=3700 guide=[guide.tif]\");");
            step(steps, "diffuse-frame" + r, "frame.tif", "makeRectangle(101, 51, 900, 701);",
                    "run(\"Lmv Anisotropic Diffusion...\", \"iterations=5 kappa_base=200 kappa_range=800 guide=[same image]\");");
            step(steps, "blur-stack" + r, "stack.tif", "",
                    "run(\"Lmv Box Blur...\", \"kernel_width=5 kernel_height=5 classes=3 iterations=1 stack\");");
            step(steps, "denoise-stack" + r, "stack.tif", "",
                    "run(\"Lmv Bilateral Denoise...\", \"radius=2 black=512 white=16383 guide=[same image] stack\");");
            step(steps, "diffuse-stack" + r, "stack.tif", "",
                    "run(\"Lmv Anisotropic Diffusion...\", \"iterations=5 kappa_base=200 kappa_range=800 guide=[same image] stack\");");
            step(steps, "blur-slice" + r, "stack.tif", "setSlice(2);",
                    "run(\"Lmv Box Blur...\", \"kernel_width=5 kernel_height=5 classes=3 iterations=1\");");
            step(steps, "align-stack" + r, "stack.tif", "",
                    "run(\"Lmv Align Stack...\", \"radius=" + ALIGN_RADIUS + " threads=0 clear\");\n"
                    + "saveAs(\"Results\", \"" + file("align-stack" + r + ".csv") + "\");");
            steps.append("#step loaded" + r + "\nprint(call(\"com.quendrel.lumivane.NativeLibrary.loadedFrom\"));\n");
        }
        // Work that takes many calls: iterations in groups, rows in bands.
        step(steps, "blur-groups", "frame.tif", "makeRectangle(11, 7, 2501, 1701);",
                "run(\"Lmv Box Blur...\", \"kernel_width=3 kernel_height=7 classes=3 iterations=60\");");
        step(steps, "denoise-bands", "frame.tif", "makeRectangle(301, 150, 1501, 1201);",
                "run(\"Lmv Bilateral Denoise...\", \"radius=8 black=130 white=1200 guide=[same image]\");");
        step(steps, "denoise-default-levels", "frame.tif", "",
                "run(\"Lmv Bilateral Denoise...\", \"radius=2 guide=[same image]\");");

        // Selections: what ImageJ masks (it saves the mask as a 16-bit image of 0 and 1), and a rectangle.
        for (String[] selection : SELECTIONS) {
            steps.append("#step ").append(selection[0]).append('\n').append(open(selection[1])).append(selection[2])
                    .append('\n').append(selection[3]).append("\nsaveAs(\"Tiff\", \"").append(file(selection[0] + ".tif"))
                    .append("\");\n").append(mask(selection[0]))
                    .append("while (nImages > 0) { selectImage(nImages); close(); }\n");
        }

        // Results: three rows measured, then the shifts after them; "clear" empties the table first.
        steps.append("#step results\nrun(\"Clear Results\");\nopen(\"" + file("frame.tif") + "\");\n");
        for (int k = 0; k < 3; k++) {
            steps.append("makeRectangle(" + (MEASURED.x + 300 * k) + ", " + MEASURED.y + ", " + MEASURED.width + ", "
                    + MEASURED.height + ");\nrun(\"Measure\");\n");
        }
        steps.append("saveAs(\"Results\", \"" + file("measured.csv") + "\");\n"
                + "open(\"" + file("stack.tif") + "\");\n"
                + "run(\"Lmv Align Stack...\", \"radius=" + ALIGN_RADIUS + " threads=0\");\n"
                + "saveAs(\"Results\", \"" + file("appended.csv") + "\");\n"
                + "run(\"Lmv Align Stack...\", \"radius=" + ALIGN_RADIUS + " threads=0 clear\");\n"
                + "saveAs(\"Results\", \"" + file("cleared.csv") + "\");\n"
                + "while (nImages > 0) { selectImage(nImages); close(); }\n");

        // Refusals: the message, and the image as it was (saved by the step after).
        refusal(steps, "eight-bit", "newImage(\"grey8\", \"8-bit ramp\", 64, 64, 1);",
                "run(\"Lmv Box Blur...\", \"kernel_width=5 kernel_height=5 classes=3 iterations=1\");");
        refusal(steps, "eight-bit-align", "newImage(\"grey8\", \"8-bit ramp\", 64, 64, 3);",
                "run(\"Lmv Align Stack...\", \"radius=2 threads=0\");");
        refusal(steps, "odd-radius", open("stack.tif"), "run(\"Lmv Align Stack...\", \"radius=3 threads=0\");");
        refusal(steps, "bad-levels", open("frame.tif"),
                "run(\"Lmv Bilateral Denoise...\", \"radius=2 black=1,2 white=16383 guide=[same image]\");");
        refusal(steps, "black-above-white", open("frame.tif"),
                "run(\"Lmv Bilateral Denoise...\", \"radius=2 black=4000 white=3700 guide=[same image]\");");
        refusal(steps, "black-above-white-in-a-phase", open("frame.tif"),
                "run(\"Lmv Bilateral Denoise...\", \"radius=2 black=100,100,3700,100 white=3700 guide=[same image]\");");
        refusal(steps, "negative-kappa", open("frame.tif"),
                "run(\"Lmv Anisotropic Diffusion...\", \"iterations=5 kappa_base=-5 kappa_range=800 guide=[same image]\");");
        refusal(steps, "not-a-number", open("frame.tif"),
                "run(\"Lmv Anisotropic Diffusion...\", \"iterations=abc kappa_base=200 kappa_range=800 guide=[same image]\");");

        // The dialogs as a person works them: preview on a slice of the stack, then Cancel or OK.
        dialogStep(steps, "preview-blur", open("stack.tif") + "setSlice(2);\nmakeRectangle(41, 33, 301, 201);",
                "Lmv Box Blur...", "number:0=7;number:1=3;number:2=3;number:3=1;preview:on;save:preview-blur-on;"
                + "preview:off;save:preview-blur-off;preview:on;number:3=3;save:preview-blur-changed;help;cancel;"
                + "save:preview-blur-cancel", "");
        dialogStep(steps, "preview-diffuse", open("stack.tif") + "setSlice(3);\nmakeOval(60, 40, 301, 251);",
                "Lmv Anisotropic Diffusion...", "number:0=4;number:1=150;number:2=600;preview:on;save:preview-diffuse-on;"
                + "help;cancel;save:preview-diffuse-cancel", mask("preview-diffuse"));
        dialogStep(steps, "preview-denoise", open("frame.tif") + "makeRectangle(1001, 601, 801, 501);",
                "Lmv Bilateral Denoise...", "fields;number:0=3;text:0=200;text:1=3000;preview:on;save:preview-denoise-on;"
                + "help;ok;save:preview-denoise-ok", "");
        // Values kept for the next dialog of the session, whatever a macro used in between.
        String fields = "call(\"" + DRIVER + ".dialog\", \"Lmv Anisotropic Diffusion...\", \"fields;cancel\", \"" + folder
                + "\");\n";
        dialogStep(steps, "remember", open("frame.tif"), "Lmv Anisotropic Diffusion...",
                "number:0=3;number:1=150;number:2=600;ok;save:remember-ok", fields
                + "run(\"Lmv Anisotropic Diffusion...\", \"iterations=1 kappa_base=10 kappa_range=20 guide=[same image]\");\n"
                + fields + "run(\"Refresh Menus\");\n" + fields);
        // Levels kept per image size: this dialog offers those of the frame's preview-denoise OK.
        dialogStep(steps, "remember-levels", open("frame.tif"), "Lmv Bilateral Denoise...", "fields;cancel", "");
        // Checks before OK, in the dialog; the status bar follows the fields.
        dialogStep(steps, "align-odd", open("stack.tif"), "Lmv Align Stack...",
                "number:0=3;okay;status;note;number:0=4;okay;status;cancel", "");
        dialogStep(steps, "status-mended", open("stack.tif"), "Lmv Box Blur...",
                "number:3=;okay;status;note;number:3=3;okay;status;number:0=6;note;cancel", "");
        // Levels offered on images whose levels all meet: saturated, constant, black; each size its own.
        for (String[] image : FLAT_IMAGES) {
            String make = "newImage(\"" + image[0] + "\", \"16-bit black\", " + image[2] + ", 48, 1);\n"
                    + "run(\"Set...\", \"value=" + image[1] + "\");\n";
            dialogStep(steps, "levels-" + image[0], make, "Lmv Bilateral Denoise...", "fields;ok", "");
            steps.append("#step macro-levels-").append(image[0]).append('\n').append(make)
                    .append("run(\"Lmv Bilateral Denoise...\", \"radius=2\");\n")
                    .append("while (nImages > 0) { selectImage(nImages); close(); }\n");
        }
        // A new value waits for the call under way, and only the latest is computed.
        dialogStep(steps, "preview-waits", open("frame.tif"), "Lmv Anisotropic Diffusion...",
                "watch;number:1=200;number:2=800;number:0=" + waitedIterations + ";tick;wait:700;type:0="
                + LATEST_ITERATIONS + "@100;awaitnote:Waiting for the library call under way@4000;settle;peak;save:preview-waits;"
                + "cancel;calls", "");
        // Values typed with Preview on, as in the report of the piled-up previews, then Cancel.
        dialogStep(steps, "cancel-cpu", open("frame.tif"), "Lmv Anisotropic Diffusion...",
                "number:0=5;preview:on;type:0=5000@200;settle;note;cancel;calls;cpu:5000", "");
        // The time reported leaves out the 2.5 s that the dialog stays open.
        dialogStep(steps, "align-timing", open("stack.tif"), "Lmv Align Stack...",
                "number:0=" + TIMED_RADIUS + ";help;wait:2500;ok;status", "");
        steps.append("#step about\nList.setCommands;\nprint(\"command\\t\" + List.get(\"About Lmv...\"));\n"
                + "print(\"about\\t\" + call(\"" + DRIVER + ".windowText\", \"About Lmv...\"));\n");

        // Esc during long runs on the whole frame; last, as the library calls that Esc abandons run on.
        escape(steps, "escape-blur", open("frame.tif"),
                "run(\"Lmv Box Blur...\", \"kernel_width=5 kernel_height=5 classes=3 iterations=10000\");");
        escape(steps, "escape-diffuse", open("frame.tif"),
                "run(\"Lmv Anisotropic Diffusion...\", \"iterations=1000 kappa_base=200 kappa_range=800 guide=[same image]\");");
        // About the longest search the pair allows (its window shrinks as the radius grows); Esc sooner.
        escape(steps, "escape-align", "run(\"Clear Results\");\n" + open("pair.tif"),
                "run(\"Lmv Align Stack...\", \"radius=600 threads=0\");\nprint(\"rows\\t\" + nResults);", 300);
        // A call abandoned before Refresh Menus holds back the commands loaded after it.
        steps.append("#step refresh-waits\n").append(open("frame.tif"))
                .append("call(\"").append(DRIVER).append(".escapeAfter\", \"1000\");\n")
                .append("run(\"Lmv Anisotropic Diffusion...\", \"iterations=1000 kappa_base=200 kappa_range=800"
                        + " guide=[same image]\");\n")
                .append("run(\"Refresh Menus\");\n")
                .append("print(\"workers\\t\" + call(\"").append(DRIVER).append(".workers\"));\n")
                // The macro language leaves Esc pressed until a command of ImageJ's own resets it.
                .append("call(\"ij.IJ.resetEscape\");\n")
                .append("makeRectangle(10, 10, 100, 100);\n")
                .append("run(\"Lmv Box Blur...\", \"kernel_width=3 kernel_height=3 classes=3 iterations=1\");\n")
                .append("print(\"calls end\\t\" + call(\"").append(DRIVER).append(".callsEnd\"));\n")
                .append("while (nImages > 0) { selectImage(nImages); close(); }\n");
        return steps.toString();
    }

    /** Name, value and width of the images whose every sample is the same. */
    private static final String[][] FLAT_IMAGES = {{"saturated", "65535", "64"}, {"constant", "1000", "66"},
        {"black", "0", "68"}};
    /** Iterations of the call that a new value must wait for: about 6 s of this machine's (see steps()). */
    private static int waitedIterations;
    private static final int LATEST_ITERATIONS = 20;

    /** Name, image, selection, command: the selections whose mask ImageJ applies. */
    private static final String[][] SELECTIONS = {
        {"oval-blur", "frame.tif", "makeOval(301, 203, 801, 601);",
            "run(\"Lmv Box Blur...\", \"kernel_width=9 kernel_height=9 classes=3 iterations=2\");"},
        {"oval-denoise", "frame.tif", "makeOval(1201, 903, 701, 501);",
            "run(\"Lmv Bilateral Denoise...\", \"radius=4 black=130 white=1200 guide=[same image]\");"},
        {"oval-diffuse", "frame.tif", "makeOval(2001, 1203, 601, 401);",
            "run(\"Lmv Anisotropic Diffusion...\", \"iterations=6 kappa_base=200 kappa_range=800 guide=[same image]\");"},
        {"oval-stack", "stack.tif", "makeOval(51, 33, 301, 201);",
            "run(\"Lmv Box Blur...\", \"kernel_width=5 kernel_height=5 classes=3 iterations=3 stack\");"},
        {"rectangle-denoise", "frame.tif", "makeRectangle(201, 101, 1001, 701);",
            "run(\"Lmv Bilateral Denoise...\", \"radius=4 black=130 white=1200 guide=[same image]\");"},
    };

    private static String open(String name) {
        return "open(\"" + file(name) + "\");\n";
    }

    private static void step(StringBuilder steps, String name, String input, String select, String run) {
        steps.append("#step ").append(name).append('\n')
                .append("open(\"").append(folder.resolve(input)).append("\");\n")
                .append(select).append('\n')
                .append(run).append('\n')
                .append("saveAs(\"Tiff\", \"").append(folder.resolve(name + ".tif")).append("\");\n")
                .append("while (nImages > 0) { selectImage(nImages); close(); }\n");
    }

    /** A step that a refusal ends, and one after it that saves the image the refusal left. */
    private static void refusal(StringBuilder steps, String name, String open, String run) {
        steps.append("#step ").append(name).append('\n').append(open).append(run).append('\n')
                .append("#step ").append(name).append("-after\nsaveAs(\"Tiff\", \"").append(file(name + "-after.tif"))
                .append("\");\nwhile (nImages > 0) { selectImage(nImages); close(); }\n");
    }

    /** A step that works the dialog of {@code command} by {@code actions} (see the driver), then runs {@code after}. */
    private static void dialogStep(StringBuilder steps, String name, String open, String command, String actions,
            String after) {
        steps.append("#step ").append(name).append('\n').append(open)
                .append("call(\"").append(DRIVER).append(".dialog\", \"").append(command).append("\", \"")
                .append(actions).append("\", \"").append(folder).append("\");\n").append(after)
                .append("while (nImages > 0) { selectImage(nImages); close(); }\n");
    }

    /** Macro code that saves the current selection's mask as NAME-mask.tif, 1 inside and 0 outside. */
    private static String mask(String name) {
        return "newImage(\"mask\", \"16-bit black\", getWidth(), getHeight(), 1);\n"
                + "run(\"Restore Selection\");\nrun(\"Set...\", \"value=1\");\nrun(\"Select None\");\n"
                + "saveAs(\"Tiff\", \"" + file(name + "-mask.tif") + "\");\n";
    }

    /** Esc one second into {@code run}; logs how long after it the command returned, and what still runs. */
    private static void escape(StringBuilder steps, String name, String open, String run) {
        escape(steps, name, open, run, 1000);
    }

    private static void escape(StringBuilder steps, String name, String open, String run, int millis) {
        steps.append("#step ").append(name).append('\n').append(open)
                .append("call(\"").append(DRIVER).append(".escapeAfter\", \"" + millis + "\");\n")
                .append(run).append('\n')
                .append("print(\"since escape\\t\" + call(\"").append(DRIVER).append(".sinceEscape\"));\n")
                .append("print(\"workers\\t\" + call(\"").append(DRIVER).append(".workers\"));\n")
                .append("print(\"status\\t\" + call(\"ij.ImageJ.getStatusBarText\"));\n")
                .append("print(\"calls end\\t\" + call(\"").append(DRIVER).append(".callsEnd\"));\n")
                .append("wait(1500);\n")
                .append("print(\"status after\\t\" + call(\"ij.ImageJ.getStatusBarText\"));\n")
                .append("print(\"cpu\\t\" + call(\"").append(DRIVER).append(".cpuSeconds\", \"3000\"));\n")
                .append("saveAs(\"Tiff\", \"").append(file(name + ".tif")).append("\");\n")
                .append("while (nImages > 0) { selectImage(nImages); close(); }\n");
    }

    /**
     * The macro of docs/imagej.md, with a measurement before it, and what the macro language sees of
     * the shifts.
     */
    private static String batchMacro() {
        return open("frame.tif")
                + "makeRectangle(" + MEASURED.x + ", " + MEASURED.y + ", " + MEASURED.width + ", " + MEASURED.height
                + ");\nrun(\"Measure\");\nrun(\"Select None\");\n"
                + "run(\"Lmv Bilateral Denoise...\", \"radius=2 black=127,128,128,127 white=3700 guide=[same image]\");\n"
                + "saveAs(\"Tiff\", \"" + file("batch-denoised.tif") + "\");\n"
                + open("stack.tif")
                + "run(\"Lmv Align Stack...\", \"radius=" + ALIGN_RADIUS + " threads=0\");\n"
                + "print(\"rows \" + nResults + \" mean \" + getResult(\"Mean\", 0));\n"
                + "for (i = 1; i < nResults; i++) print(\"row \" + getResult(\"Slice\", i) + \" \" + getResult(\"dx\", i)"
                + " + \" \" + getResult(\"dy\", i));\n"
                + "saveAs(\"Results\", \"" + file("batch-shifts.csv") + "\");\n";
    }

    private static void runDriver(Path ij, Path steps, Path report) throws Exception {
        Path output = folder.resolve("imagej-output.txt");
        run(List.of("-cp", property("lumivane.test.imagej") + ":" + property("lumivane.test.driver"), DRIVER, "run",
                steps.toString(), report.toString()), ij, 600, output, output);
        // ImageJ's exit status says nothing: the report, step by step, is what it did.
        assertTrue(Files.exists(report), () -> "ImageJ wrote no report; its output: " + read(output));
    }

    /** What a run of {@code ImageJ -batch MACRO} did: its exit status and what it printed. */
    private static final class BatchRun {
        final int status;
        final String out;
        final String err;

        BatchRun(int status, String out, String err) {
            this.status = status;
            this.out = out;
            this.err = err;
        }

        @Override
        public String toString() {
            return "status " + status + "; out: " + out + "; err: " + err;
        }
    }

    private static BatchRun runBatch(Path ij, String name, String macro) throws Exception {
        Path file = Files.writeString(folder.resolve(name + ".ijm"), macro);
        Path out = folder.resolve(name + ".out");
        Path err = folder.resolve(name + ".err");
        int status = run(List.of("-cp", property("lumivane.test.imagej"), "ij.ImageJ", "-batch", file.toString()), ij,
                120, out, err);
        return new BatchRun(status, read(out), read(err));
    }

    /** Runs ImageJ's JVM under Xvfb with an outer time limit; returns the exit status. */
    private static int run(List<String> arguments, Path ij, int seconds, Path out, Path err) throws Exception {
        Path home = Files.createDirectories(folder.resolve("home"));
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        List<String> command = new ArrayList<>(List.of("timeout", "-k", "10", String.valueOf(seconds), "xvfb-run", "-a",
                "-s", "-screen 0 1280x1024x24", java, "-Duser.home=" + home, "-Dplugins.dir=" + ij, "-Xmx3g"));
        command.addAll(arguments);
        ProcessBuilder builder = new ProcessBuilder(command).directory(folder.toFile());
        if (out.equals(err)) {
            builder.redirectErrorStream(true);
        } else {
            builder.redirectError(err.toFile());
        }
        Process process;
        try {
            process = builder.redirectOutput(out.toFile()).start();
        } catch (IOException e) {
            throw new AssertionError("cannot start xvfb-run; scripts/setup.sh installs xvfb and imagej", e);
        }
        if (!process.waitFor(seconds + 20, TimeUnit.SECONDS)) {
            process.descendants().forEach(ProcessHandle::destroyForcibly);
            process.destroyForcibly();
            return -1;
        }
        return process.exitValue();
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

    /** The values that {@code step} logged under {@code key} (lines "key TAB value"), in order. */
    private static List<String> logged(String step, String key) {
        List<String> values = new ArrayList<>();
        for (String line : logs.getOrDefault(step, List.of())) {
            if (line.startsWith(key + "\t")) {
                values.add(line.substring(key.length() + 1));
            }
        }
        return values;
    }

    private static TiffFiles.Stack result(String step) throws IOException {
        assertEquals("ok", outcomes.get(step), step + "; its log: " + logs.get(step));
        return saved(step);
    }

    private static TiffFiles.Stack saved(String name) throws IOException {
        Path path = folder.resolve(name + ".tif");
        assertTrue(Files.exists(path), () -> name + ".tif was saved; the log: " + logs);
        return TiffFiles.read(path);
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

    private static short[] boxBlur(short[] input, int width, int height, Rectangle region, int kernelWidth,
            int kernelHeight, int classes, int iterations) {
        short[] out = new short[input.length];
        LmvNativeMethods.nativeBoxBlur(input, out, width, height, kernelWidth, kernelHeight, region.x, region.y,
                region.width, region.height, classes, iterations);
        return out;
    }

    private static short[] denoise(short[] input, short[] guideSamples, int width, int height, Rectangle region,
            int radius, double black, double white) {
        short[] out = new short[input.length];
        LmvNativeMethods.nativeBilateralDenoise(input, guideSamples, width, height, region.x, region.y, region.width,
                region.height, radius, levels(black), levels(white), out);
        return out;
    }

    private static double[] levels(double level) {
        return new double[] {level, level, level, level};
    }

    /**
     * Iterations of the diffusion of the frame that take about {@code millis} here, 100 ... 10000:
     * a call that is still under way after the steps that type a new value, on a machine of any
     * speed (a fixed count takes 1.5 s on one machine and a minute and a half on another).
     */
    private static int iterationsLasting(double millis) {
        diffused(frame.slice(0), frame.width, frame.height, 5, 200, 800);
        // The difference of two calls leaves out what every call costs beside its iterations; the
        // least of three, since other work on the machine only ever lengthens a call.
        double perIteration = Double.MAX_VALUE;
        for (int k = 0; k < 3; k++) {
            double measured = (diffusionMillis(100) - diffusionMillis(20)) / 80;
            if (measured > 0) {
                perIteration = Math.min(perIteration, measured);
            }
        }
        return perIteration == Double.MAX_VALUE ? 1000 : (int) Math.max(100, Math.min(10000, millis / perIteration));
    }

    private static double diffusionMillis(int iterations) {
        long start = System.nanoTime();
        diffused(frame.slice(0), frame.width, frame.height, iterations, 200, 800);
        return (System.nanoTime() - start) / 1e6;
    }

    /** The whole image diffused, as 16-bit samples. */
    private static short[] diffused(short[] input, int width, int height, int iterations, int kappaBase,
            int kappaRange) {
        int[] out = new int[input.length];
        LmvNativeMethods.nativeAnisotropicDiffusion(unsigned(input), input, width, height, iterations, kappaBase,
                kappaRange, out);
        short[] samples = new short[out.length];
        for (int k = 0; k < out.length; k++) {
            samples[k] = (short) out[k];
        }
        return samples;
    }

    /** {@code original} with the samples of {@code filtered} where {@code inside} holds. */
    private static short[] where(short[] original, short[] filtered, IntPredicate inside) {
        short[] out = original.clone();
        for (int k = 0; k < out.length; k++) {
            if (inside.test(k)) {
                out[k] = filtered[k];
            }
        }
        return out;
    }

    private static IntPredicate in(Rectangle region, int width) {
        return k -> region.contains(k % width, k / width);
    }

    @Test
    void boxBlurOfASelection() throws IOException {
        short[] expected = boxBlur(frame.slice(0), frame.width, frame.height, new Rectangle(75, 13, 3001, 2001), 5, 3, 2, 2);
        assertBothRoundsGive(expected, "blur-frame");
    }

    @Test
    void bilateralDenoiseWithAnotherImageAsGuide() throws IOException {
        short[] expected = new short[frame.slice(0).length];
        LmvNativeMethods.nativeBilateralDenoise(frame.slice(0), guide.slice(0), frame.width, frame.height, 0, 0,
                frame.width, frame.height, 2, new double[] {127, 128, 128, 127}, levels(3700), expected);
        assertBothRoundsGive(expected, "denoise-frame");
    }

    @Test
    void diffusionOfASelectionIsTheWholeImagesThere() throws IOException {
        short[] whole = diffused(frame.slice(0), frame.width, frame.height, 5, 200, 800);
        assertBothRoundsGive(where(frame.slice(0), whole, in(new Rectangle(101, 51, 900, 701), frame.width)),
                "diffuse-frame");
    }

    @Test
    void everySliceOfAStack() throws IOException {
        Rectangle all = new Rectangle(STACK_WIDTH, STACK_HEIGHT);
        for (String round : List.of("-1", "-2")) {
            TiffFiles.Stack blurred = result("blur-stack" + round);
            TiffFiles.Stack denoised = result("denoise-stack" + round);
            TiffFiles.Stack diffusedStack = result("diffuse-stack" + round);
            assertEquals(4, blurred.slices.size());
            assertEquals(4, denoised.slices.size());
            assertEquals(4, diffusedStack.slices.size());
            for (int k = 0; k < 4; k++) {
                short[] slice = stack.slice(k);
                assertArrayEquals(boxBlur(slice, STACK_WIDTH, STACK_HEIGHT, all, 5, 5, 3, 1), blurred.slice(k),
                        "blur, slice " + (k + 1));
                assertArrayEquals(denoise(slice, slice, STACK_WIDTH, STACK_HEIGHT, all, 2, 512, 16383),
                        denoised.slice(k), "denoise, slice " + (k + 1));
                short[] diffusion = diffused(slice, STACK_WIDTH, STACK_HEIGHT, 5, 200, 800);
                assertArrayEquals(diffusion, diffusedStack.slice(k), "diffusion, slice " + (k + 1));
                assertChanged(slice, diffusion);
            }
        }
    }

    @Test
    void withoutTheStackKeyOnlyTheCurrentSlice() throws IOException {
        for (String round : List.of("-1", "-2")) {
            TiffFiles.Stack result = result("blur-slice" + round);
            for (int k = 0; k < 4; k++) {
                short[] expected = k != 1 ? stack.slice(k)
                        : boxBlur(stack.slice(k), STACK_WIDTH, STACK_HEIGHT, new Rectangle(STACK_WIDTH, STACK_HEIGHT), 5,
                                5, 3, 1);
                assertArrayEquals(expected, result.slice(k), "slice " + (k + 1));
            }
        }
    }

    /** The plugin's calls of a few hundred milliseconds each give what one call of the library gives. */
    @Test
    void workInManyCallsIsOneCallsResult() throws IOException {
        Rectangle blurRegion = new Rectangle(11, 7, 2501, 1701);
        short[] blur = boxBlur(frame.slice(0), frame.width, frame.height, blurRegion, 3, 7, 3, 60);
        assertArrayEquals(blur, result("blur-groups").slice(0), "60 iterations");
        Rectangle denoiseRegion = new Rectangle(301, 150, 1501, 1201);
        short[] denoise = denoise(frame.slice(0), frame.slice(0), frame.width, frame.height, denoiseRegion, 8, 130, 1200);
        assertArrayEquals(where(frame.slice(0), denoise, in(denoiseRegion, frame.width)),
                result("denoise-bands").slice(0), "radius 8");
    }

    /**
     * Inside a selection the results are the library's for its bounding rectangle; outside it,
     * also in the rectangle's corners beside an oval and in the margins that the library's bilateral
     * call writes beyond a rectangle, every sample stays as it was.
     */
    @Test
    void onlyWhatTheSelectionCoversChanges() throws IOException {
        short[] image = frame.slice(0);
        int w = frame.width;
        int h = frame.height;
        Map<String, short[]> filtered = new LinkedHashMap<>();
        filtered.put("oval-blur", boxBlur(image, w, h, new Rectangle(301, 203, 801, 601), 9, 9, 3, 2));
        filtered.put("oval-denoise", denoise(image, image, w, h, new Rectangle(1201, 903, 701, 501), 4, 130, 1200));
        filtered.put("oval-diffuse", diffused(image, w, h, 6, 200, 800));
        filtered.put("rectangle-denoise", denoise(image, image, w, h, new Rectangle(201, 101, 1001, 701), 4, 130, 1200));
        for (Map.Entry<String, short[]> entry : filtered.entrySet()) {
            short[] mask = saved(entry.getKey() + "-mask").slice(0);
            short[] result = result(entry.getKey()).slice(0);
            assertArrayEquals(where(image, entry.getValue(), k -> mask[k] != 0), result, entry.getKey());
            assertChanged(image, result);
        }
        short[] rectangleMask = saved("rectangle-denoise-mask").slice(0);
        for (int k = 0; k < rectangleMask.length; k++) {
            assertEquals(in(new Rectangle(201, 101, 1001, 701), w).test(k), rectangleMask[k] != 0, "the rectangle's mask");
        }
        // Every slice of a stack, each with the oval's mask.
        TiffFiles.Stack ovalStack = result("oval-stack");
        short[] mask = saved("oval-stack-mask").slice(0);
        for (int k = 0; k < 4; k++) {
            short[] blur = boxBlur(stack.slice(k), STACK_WIDTH, STACK_HEIGHT, new Rectangle(51, 33, 301, 201), 5, 5, 3, 3);
            assertArrayEquals(where(stack.slice(k), blur, j -> mask[j] != 0), ovalStack.slice(k),
                    "slice " + (k + 1));
        }
    }

    @Test
    void defaultLevelsComeFromTheImage() throws IOException {
        short[] sorted = frame.slice(0).clone();
        int[] values = unsigned(sorted);
        Arrays.sort(values);
        int black = values[(int) Math.ceil(0.001 * values.length) - 1];
        int white = values[(int) Math.ceil(0.999 * values.length) - 1];
        assertTrue(black > 0 && white > black && white < 4096, "a 12-bit frame: " + black + " to " + white);
        short[] expected = denoise(frame.slice(0), frame.slice(0), frame.width, frame.height,
                new Rectangle(frame.width, frame.height), 2, black, white);
        assertArrayEquals(expected, result("denoise-default-levels").slice(0));
        // The dialog offers the same levels, and says where they come from.
        assertEquals(List.of("2|" + black + "|" + white), logged("preview-denoise", "fields"));
    }

    @Test
    void alignStackMovesEachSliceByTheLibrarysShift() throws IOException {
        for (String round : List.of("-1", "-2")) {
            TiffFiles.Stack aligned = result("align-stack" + round);
            List<String[]> rows = csv("align-stack" + round + ".csv");
            assertEquals(5, rows.size(), "a heading and four rows");
            for (int k = 0; k < 4; k++) {
                int[] direct = new int[2];
                LmvNativeMethods.nativeComputeAlignment(stack.slice(0), stack.slice(k), STACK_WIDTH - 2 * ALIGN_RADIUS,
                        STACK_HEIGHT - 2 * ALIGN_RADIUS, ALIGN_RADIUS, 4, direct);
                assertArrayEquals(STACK_SHIFTS[k], direct, "the library finds the shift of slice " + (k + 1));
                assertShiftRow(rows, k + 1, k + 1, direct);
                assertArrayEquals(moved(stack.slice(k), STACK_WIDTH, STACK_HEIGHT, direct[0], direct[1]), aligned.slice(k),
                        "slice " + (k + 1));
            }
        }
    }

    private static List<String[]> csv(String name) throws IOException {
        List<String[]> rows = new ArrayList<>();
        for (String line : Files.readAllLines(folder.resolve(name))) {
            rows.add(line.split(",", -1));
        }
        return rows;
    }

    private static double value(List<String[]> rows, int row, String column) {
        int index = Arrays.asList(rows.get(0)).indexOf(column);
        assertTrue(index >= 0, "a column " + column + " in " + Arrays.toString(rows.get(0)));
        return Double.parseDouble(rows.get(row)[index]);
    }

    private static void assertShiftRow(List<String[]> rows, int row, int slice, int[] shift) {
        assertEquals(slice, (int) value(rows, row, "Slice"), "row " + row);
        assertEquals(shift[0], (int) value(rows, row, "dx"), "dx of slice " + slice);
        assertEquals(shift[1], (int) value(rows, row, "dy"), "dy of slice " + slice);
    }

    /** The shifts follow the rows measured before, which stay as they were; "clear" empties the table first. */
    @Test
    void shiftsFollowTheRowsMeasuredBefore() throws IOException {
        assertEquals("ok", outcomes.get("results"), String.valueOf(logs.get("results")));
        List<String[]> measured = csv("measured.csv");
        List<String[]> appended = csv("appended.csv");
        List<String[]> cleared = csv("cleared.csv");
        assertEquals(4, measured.size(), "a heading and three measured rows");
        assertEquals(8, appended.size(), "the three measured rows and four of shifts");
        for (int row = 1; row <= 3; row++) {
            for (String column : List.of("Area", "Mean", "Min", "Max")) {
                assertEquals(value(measured, row, column), value(appended, row, column), column + " of row " + row);
            }
            assertEquals(0, value(appended, row, "dx"), "a measured row has no shift");
        }
        assertEquals(5, cleared.size(), "a heading and four rows of shifts");
        for (int k = 0; k < 4; k++) {
            assertShiftRow(appended, 4 + k, k + 1, STACK_SHIFTS[k]);
            assertEquals(0, value(appended, 4 + k, "Mean"), "no measured value in a row of shifts");
            // The stack was aligned once already: every slice now lies on the first.
            assertShiftRow(cleared, 1 + k, k + 1, new int[2]);
        }
    }

    /**
     * {@code ImageJ -batch}, without a window: the macro of docs/imagej.md denoises and aligns, and
     * the shifts reach the macro language after the row that Measure left there.
     */
    @Test
    void batchModeWithoutAWindow() throws IOException {
        assertEquals(0, batchOk.status, batchOk.toString());
        short[] expected = new short[frame.slice(0).length];
        LmvNativeMethods.nativeBilateralDenoise(frame.slice(0), frame.slice(0), frame.width, frame.height, 0, 0,
                frame.width, frame.height, 2, new double[] {127, 128, 128, 127}, levels(3700), expected);
        assertArrayEquals(expected, saved("batch-denoised").slice(0));
        double mean = 0;
        for (int y = MEASURED.y; y < MEASURED.y + MEASURED.height; y++) {
            for (int x = MEASURED.x; x < MEASURED.x + MEASURED.width; x++) {
                mean += frame.slice(0)[y * frame.width + x] & 0xFFFF;
            }
        }
        mean /= MEASURED.width * MEASURED.height;
        Matcher rows = Pattern.compile("rows 5 mean ([0-9.]+)").matcher(batchOk.out);
        assertTrue(rows.find(), batchOk.toString());
        assertEquals(mean, Double.parseDouble(rows.group(1)), 1e-3, "the measured row stays first");
        for (int k = 0; k < 4; k++) {
            String row = "row " + (k + 1) + " " + STACK_SHIFTS[k][0] + " " + STACK_SHIFTS[k][1] + "\n";
            assertTrue(batchOk.out.contains(row), row + " in " + batchOk);
        }
        List<String[]> saved = csv("batch-shifts.csv");
        assertEquals(6, saved.size(), "a heading, the measured row and four of shifts");
        for (int k = 0; k < 4; k++) {
            assertShiftRow(saved, 2 + k, k + 1, STACK_SHIFTS[k]);
        }
    }

    /** A refusal in {@code ImageJ -batch} ends the process with status 1 and says why; nothing waits. */
    @Test
    void batchModeErrorsEndTheProcess() {
        Map<BatchRun, String> messages = new LinkedHashMap<>();
        messages.put(batchError, "Lmv Bilateral Denoise: Black must lie below White; Black is 4000 and White 3700");
        messages.put(batchNoImage, "Lmv Box Blur: No image is open; the command works on the current image.");
        for (Map.Entry<BatchRun, String> entry : messages.entrySet()) {
            BatchRun run = entry.getKey();
            assertEquals(1, run.status, run.toString());
            assertTrue(run.err.contains(entry.getValue()), run.toString());
            assertFalse(run.out.contains("after the refusal"), run.toString());
            assertEquals(run.err.indexOf("Lmv "), run.err.lastIndexOf("Lmv "), "the command named once: " + run);
        }
    }

    @Test
    void refusalsSayWhyAndLeaveTheImage() throws IOException {
        Map<String, String> messages = new LinkedHashMap<>();
        messages.put("eight-bit", "works on 16-bit images: it filters the unsigned 16-bit samples");
        messages.put("eight-bit-align", "works on 16-bit images: it compares and moves the unsigned 16-bit samples");
        messages.put("odd-radius", "Radius must be even");
        messages.put("bad-levels", "Black: '1,2' is neither one number nor four");
        messages.put("black-above-white", "Black must lie below White; Black is 4000 and White 3700");
        messages.put("black-above-white-in-a-phase", "Black must lie below White at every position; at the bottom"
                + " left (even column, odd row) Black is 3700 and White 3700");
        messages.put("negative-kappa", "Kappa base must be a whole number from 0 to 1048576; it is -5");
        messages.put("not-a-number", "Iterations is not a number; it takes a whole number from 1 to 10000");
        for (Map.Entry<String, String> entry : messages.entrySet()) {
            // ImageJ's error message ends the macro; the driver logs the message.
            String outcome = outcomes.get(entry.getKey());
            String said = outcome + " " + logs.get(entry.getKey());
            assertTrue(outcome != null && !outcome.equals("ok") && said.contains(entry.getValue()), entry.getKey() + ": "
                    + said);
            assertFalse(said.contains("NaN"), said);
            assertEquals("ok", outcomes.get(entry.getKey() + "-after"));
        }
        assertTrue(String.valueOf(logs.get("eight-bit")).contains("8-bit image")
                || outcomes.get("eight-bit").contains("8-bit image"), outcomes.get("eight-bit"));
        for (String name : List.of("bad-levels", "black-above-white", "black-above-white-in-a-phase", "negative-kappa",
                "not-a-number")) {
            assertArrayEquals(frame.slice(0), saved(name + "-after").slice(0), name + " left the image as it was");
        }
        assertEquals(stack.slices.size(), saved("odd-radius-after").slices.size());
        for (int k = 0; k < 4; k++) {
            assertArrayEquals(stack.slice(k), saved("odd-radius-after").slice(k));
        }
    }

    /**
     * Esc one second into a run that would take many seconds: the command returns soon after it,
     * with the image as it was. The diffusion and the alignment are single calls of the library,
     * which go on apart after Esc (their results dropped); the box blur stops between its calls.
     */
    @Test
    void escStopsALongRunAndLeavesTheImage() throws IOException {
        for (String name : List.of("escape-blur", "escape-diffuse", "escape-align")) {
            assertEquals("ok", outcomes.get(name), name + ": " + logs.get(name));
            long since = Long.parseLong(logged(name, "since escape").get(0));
            assertTrue(since >= 0 && since < 3000, name + " returned " + since + " ms after Esc: " + logs.get(name));
            assertTrue(logged(name, "status").get(0).contains("INTERRUPTED"), name + ": " + logs.get(name));
            // Once the call under way has ended, nothing of the plugin computes.
            assertIdle(name);
        }
        for (String name : List.of("escape-diffuse", "escape-align")) {
            assertTrue(logged(name, "status after").get(0).contains("the library call under way has finished"),
                    name + ": " + logs.get(name));
        }
        assertEquals(List.of("0"), logged("escape-blur", "workers"));
        assertTrue(logged("escape-diffuse", "workers").get(0).contains("lmv anisotropic diffusion"),
                "the library's call was still running: " + logs.get("escape-diffuse"));
        assertTrue(logged("escape-align", "workers").get(0).contains("lmv alignment"),
                "the library's call was still running: " + logs.get("escape-align"));
        assertArrayEquals(frame.slice(0), saved("escape-blur").slice(0));
        assertArrayEquals(frame.slice(0), saved("escape-diffuse").slice(0));
        TiffFiles.Stack align = saved("escape-align");
        assertArrayEquals(pair.slice(0), align.slice(0));
        assertArrayEquals(pair.slice(1), align.slice(1));
        assertEquals(List.of("0"), logged("escape-align", "rows"), "no shifts after Esc");
    }

    /** After Refresh Menus, the commands loaded anew wait for the call that Esc abandoned before. */
    @Test
    void aCallAbandonedBeforeRefreshMenusHoldsBackTheNewCommands() {
        assertEquals("ok", outcomes.get("refresh-waits"), String.valueOf(logs.get("refresh-waits")));
        assertTrue(logged("refresh-waits", "workers").get(0).contains("lmv anisotropic diffusion"),
                "the abandoned call ran on: " + logs.get("refresh-waits"));
        // The call's thread ends a moment after it gives up its turn, seconds before it would have
        // ended had the box blur not waited.
        long callsEnd = Long.parseLong(logged("refresh-waits", "calls end").get(0));
        assertTrue(callsEnd < 500, "the box blur ran once the abandoned call had ended: " + logs.get("refresh-waits"));
    }

    /**
     * The preview shows the current slice (only the selection changes, as in the final run),
     * follows the fields, and is taken back when switched off or when the dialog is cancelled.
     */
    @Test
    void previewShowsTheCurrentSliceAndCancelRestores() throws IOException {
        for (String step : List.of("preview-blur", "preview-diffuse", "preview-denoise")) {
            assertDialogWorked(step);
        }
        Rectangle blurRegion = new Rectangle(41, 33, 301, 201);
        Map<String, short[]> blurSlice = new LinkedHashMap<>();
        blurSlice.put("preview-blur-on", boxBlur(stack.slice(1), STACK_WIDTH, STACK_HEIGHT, blurRegion, 7, 3, 3, 1));
        blurSlice.put("preview-blur-off", stack.slice(1));
        blurSlice.put("preview-blur-changed", boxBlur(stack.slice(1), STACK_WIDTH, STACK_HEIGHT, blurRegion, 7, 3, 3, 3));
        blurSlice.put("preview-blur-cancel", stack.slice(1));
        for (Map.Entry<String, short[]> entry : blurSlice.entrySet()) {
            assertStackWithSlice(saved(entry.getKey()), 1, entry.getValue(), entry.getKey());
        }
        short[] mask = saved("preview-diffuse-mask").slice(0);
        short[] diffusion = diffused(stack.slice(2), STACK_WIDTH, STACK_HEIGHT, 4, 150, 600);
        assertStackWithSlice(saved("preview-diffuse-on"), 2, where(stack.slice(2), diffusion,
                k -> mask[k] != 0), "the diffusion's preview in an oval");
        assertStackWithSlice(saved("preview-diffuse-cancel"), 2, stack.slice(2), "cancelled");

        Rectangle denoiseRegion = new Rectangle(1001, 601, 801, 501);
        short[] denoise = where(frame.slice(0), denoise(frame.slice(0), frame.slice(0), frame.width, frame.height,
                denoiseRegion, 3, 200, 3000), in(denoiseRegion, frame.width));
        assertArrayEquals(denoise, saved("preview-denoise-on").slice(0), "the preview");
        assertArrayEquals(denoise, saved("preview-denoise-ok").slice(0), "OK after the preview");
    }

    /** A step that worked a dialog: every action succeeded. */
    private static void assertDialogWorked(String step) {
        assertEquals("ok", outcomes.get(step), step + ": " + logs.get(step));
        assertEquals(List.of(), logged(step, "failure"), step);
    }

    private static void assertStackWithSlice(TiffFiles.Stack saved, int index, short[] slice, String what) {
        assertEquals(4, saved.slices.size(), what);
        for (int k = 0; k < 4; k++) {
            assertArrayEquals(k == index ? slice : stack.slice(k), saved.slice(k), what + ", slice " + (k + 1));
        }
    }

    /** The process's processor time in the seconds after the step's last library call ended: next to none. */
    private static void assertIdle(String step) {
        double cpu = Double.parseDouble(logged(step, "cpu").get(0));
        assertTrue(cpu < 1.0, step + ": " + cpu + " s of processor time after the last call ended; " + logs.get(step));
    }

    /**
     * Values typed while a preview's call is under way wait for it, and only the latest is
     * computed: never two calls at once. The sequence of the report (5, 50, 500, 5000 typed with
     * Preview on, then Cancel) starts no call that outlasts the dialog: the preview of 5000
     * iterations waits for Preview to be ticked, and says so.
     */
    @Test
    void previewsNeverPileUpWork() throws IOException {
        assertDialogWorked("preview-waits");
        assertEquals(List.of("1"), logged("preview-waits", "peak"), "at most one call at a time");
        assertTrue(logged("preview-waits", "note").get(0).contains("Waiting for the library call under way"),
                String.valueOf(logs.get("preview-waits")));
        assertArrayEquals(diffused(frame.slice(0), frame.width, frame.height, LATEST_ITERATIONS, 200, 800),
                saved("preview-waits").slice(0), "the preview of the latest value");

        assertDialogWorked("cancel-cpu");
        assertTrue(logged("cancel-cpu", "note").get(0).contains("Preview not started: it would take about"),
                String.valueOf(logs.get("cancel-cpu")));
        long callsEnd = Long.parseLong(logged("cancel-cpu", "calls end").get(0));
        assertTrue(callsEnd < 2000, "every call had ended " + callsEnd + " ms after Cancel");
        assertIdle("cancel-cpu");
    }

    /** The levels offered on images whose samples are all the same are levels that OK and a macro take. */
    @Test
    void offeredLevelsAreTakenOnAnyImage() {
        Map<String, String> offered = new LinkedHashMap<>();
        // The radius is the one last used (3, in preview-denoise); the levels are the image's own.
        offered.put("saturated", "3|65534|65535");
        offered.put("constant", "3|1000|1001");
        offered.put("black", "3|0|1");
        for (Map.Entry<String, String> entry : offered.entrySet()) {
            assertDialogWorked("levels-" + entry.getKey());
            assertEquals(List.of(entry.getValue()), logged("levels-" + entry.getKey(), "fields"));
            assertEquals("ok", outcomes.get("macro-levels-" + entry.getKey()),
                    String.valueOf(logs.get("macro-levels-" + entry.getKey())));
        }
        assertEquals(0, batchSaturated.status, batchSaturated.toString());
        assertTrue(batchSaturated.out.contains("after the filter 65535"), batchSaturated.toString());
    }

    /**
     * Every check is made as the fields change: OK is offered only for values the command takes,
     * the status bar says what is wrong in short and clears once it is mended, the dialog's note
     * says it in full, and says what an even kernel acts as.
     */
    @Test
    void checksBeforeOkAndAStatusBarThatFollows() {
        assertDialogWorked("align-odd");
        assertEquals(List.of("false", "true"), logged("align-odd", "ok enabled"));
        List<String> alignStatus = logged("align-odd", "status");
        assertTrue(alignStatus.get(0).startsWith("Lmv Align Stack: Radius must be even"), alignStatus.toString());
        assertEquals("", alignStatus.get(1), "the status bar cleared once the radius was even");
        assertTrue(logged("align-odd", "note").get(0).contains("Radius must be even, so that every shift keeps the"
                + " colours in place; it is 3"), String.valueOf(logs.get("align-odd")));

        assertDialogWorked("status-mended");
        assertEquals(List.of("false", "true"), logged("status-mended", "ok enabled"));
        List<String> status = logged("status-mended", "status");
        assertEquals("Lmv Box Blur: Iterations is not a number (see the dialog)", status.get(0));
        assertEquals("", status.get(1), "the status bar cleared once Iterations was a number");
        List<String> notes = logged("status-mended", "note");
        assertTrue(notes.get(0).contains("Iterations is not a number; it takes a whole number from 1 to 10000"),
                notes.get(0));
        assertTrue(notes.get(1).contains("The kernel, 6 x 5, acts as 7 x 5") && notes.get(1).contains("13 x 9 pixels"),
                notes.get(1));
    }

    @Test
    void dialogsKeepTheirValues() throws IOException {
        assertDialogWorked("remember");
        assertArrayEquals(diffused(frame.slice(0), frame.width, frame.height, 3, 150, 600), saved("remember-ok").slice(0));
        // The next dialog offers them, also after a macro ran with its own, and after Refresh Menus.
        assertEquals(List.of("3|150|600", "3|150|600", "3|150|600"), logged("remember", "fields"));
        // The levels last used on an image of the frame's size (preview-denoise), with its radius.
        assertEquals(List.of("3|200|3000"), logged("remember-levels", "fields"));
    }

    @Test
    void helpSaysWhatTheCommandDoes() {
        Map<String, String> keys = new LinkedHashMap<>();
        keys.put("preview-blur", "kernel_width=5 kernel_height=5 classes=3 iterations=1");
        keys.put("preview-diffuse", "iterations=5 kappa_base=200 kappa_range=800");
        keys.put("preview-denoise", "radius=2 black=127,128,128,127 white=3700");
        keys.put("align-timing", "radius=16 threads=0");
        for (Map.Entry<String, String> entry : keys.entrySet()) {
            List<String> help = logged(entry.getKey(), "help");
            assertEquals(1, help.size(), entry.getKey() + ": " + logs.get(entry.getKey()));
            assertTrue(help.get(0).replaceAll("\\s+", " ").contains(entry.getValue()), help.get(0));
            // The positions of the 2 x 2 pattern by where they sit, in the words of the dialogs.
            assertFalse(Pattern.compile("(?i)\\b(phases?|planes?)\\b").matcher(help.get(0)).find(), help.get(0));
        }
        assertEquals(List.of("com.quendrel.lumivane.imagej.AboutPlugin"), logged("about", "command"));
        String about = logged("about", "about").get(0);
        for (String command : List.of("Lmv Box Blur...", "Lmv Bilateral Denoise...", "Lmv Anisotropic Diffusion",
                "Lmv Align Stack...", "lmvnative_ij-")) {
            assertTrue(about.contains(command), about);
        }
    }

    /** The time in the status bar after Lmv Align Stack is the alignment's, not the dialog's 2.5 s. */
    @Test
    void alignTimeLeavesOutTheDialog() {
        assertDialogWorked("align-timing");
        String status = logged("align-timing", "status").get(0);
        Matcher time = Pattern.compile("([0-9.]+) (ms|seconds)").matcher(status);
        if (!time.find()) {
            // ImageJ shows no time for a command of half a second or less that a macro runs.
            assertEquals("Lmv Align Stack...", status);
            return;
        }
        double seconds = Double.parseDouble(time.group(1)) / (time.group(2).equals("ms") ? 1000 : 1);
        assertTrue(seconds < 2.5, status);
    }

    @Test
    void eachRoundLoadsTheModuleFromThePluginJar() {
        for (String round : List.of("-1", "-2")) {
            assertEquals("ok", outcomes.get("loaded" + round));
            String loaded = String.join(" ", logs.getOrDefault("loaded" + round, List.of()));
            assertTrue(loaded.contains("lmvnative_ij-") && loaded.contains("extracted from"), loaded);
        }
    }

    /** {@code slice} moved so that the sample at (x + dx, y + dy) lands at (x, y); 0 where nothing lands. */
    private static short[] moved(short[] slice, int width, int height, int dx, int dy) {
        short[] out = new short[slice.length];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int sx = x + dx;
                int sy = y + dy;
                if (sx >= 0 && sx < width && sy >= 0 && sy < height) {
                    out[y * width + x] = slice[sy * width + sx];
                }
            }
        }
        return out;
    }

    private static int[] unsigned(short[] samples) {
        int[] values = new int[samples.length];
        for (int k = 0; k < values.length; k++) {
            values[k] = samples[k] & 0xFFFF;
        }
        return values;
    }
}
