package com.quendrel.lumivane.lmv;

import com.quendrel.lumivane.NativeLibrary;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/** {@code lmv demo}: all four methods on one frame, with previews and the time of each call. */
final class DemoCommand extends Command {
    static final int MIN_SIDE = 64;
    /** The shift by which the demo moves the frame for the alignment search. */
    static final int SHIFT_X = 6;
    static final int SHIFT_Y = -4;
    static final int ALIGN_RADIUS = 8;

    @Override
    String name() {
        return "demo";
    }

    @Override
    String synopsis() {
        return "demo [FILE] [--out DIR]";
    }

    @Override
    String summary() {
        return "all four methods on FILE or on a built-in scene, with previews and timings";
    }

    @Override
    String details() {
        return "Runs blur, denoise, diffuse and align on the mosaic frame FILE or, without FILE, on a built-in\n"
                + "synthetic scene (" + DemoScene.WIDTH + " x " + DemoScene.HEIGHT
                + ", 14-bit, with edges, gradients, fine texture and noise), and\n"
                + "prints a table of each call's time. For the alignment, the frame is compared with a copy of\n"
                + "itself moved by (" + SHIFT_X + ", " + SHIFT_Y + "). Writes into DIR:\n"
                + "\n"
                + "  input.pgm, align-target.pgm   the scene and its moved copy (without FILE only)\n"
                + "  blur.pgm, denoise.pgm, diffuse.pgm\n"
                + "                                each method's result\n"
                + "  NAME-preview.png              before and after side by side, for each of the three\n"
                + "  NAME-closeup.png              a crop around the centre, enlarged, before and after\n"
                + "\n"
                + "  --out DIR    folder for the results, made if missing (default: lmv-demo)\n";
    }

    @Override
    Set<String> options() {
        return Set.of("out");
    }

    @Override
    void run(CommandLine line, PrintStream out) throws CliException {
        List<String> operands = operands(line, 1, "FILE");
        Path folder = path(line.option("out") != null ? line.option("out") : "lmv-demo");
        Path file = operands.isEmpty() ? null : path(operands.get(0));

        Frame frame;
        Frame target;
        String source;
        if (file == null) {
            frame = DemoScene.render(DemoScene.WIDTH, DemoScene.HEIGHT, 0, 0, 1);
            target = DemoScene.render(DemoScene.WIDTH, DemoScene.HEIGHT, SHIFT_X, SHIFT_Y, 2);
            source = "built-in scene " + frame.size() + ", maxval " + frame.maxval;
        } else {
            frame = FrameFile.read(file);
            if (frame.width < MIN_SIDE || frame.height < MIN_SIDE) {
                throw CliException.failed(file + ": the demo needs a frame of at least " + MIN_SIDE + " x " + MIN_SIDE
                        + "; this one is " + frame.size());
            }
            target = moved(frame, SHIFT_X, SHIFT_Y);
            source = file + ", " + frame.size() + ", maxval " + frame.maxval;
        }
        makeFolder(folder);
        NativeLibrary.load();

        Preview.Levels levels = Preview.levels(frame);
        double white = Math.max(levels.white[0], Math.max(levels.white[1], levels.white[2]));
        int spread = (int) Math.max(1, Math.round(white - levels.black));
        List<String[]> rows = new ArrayList<>();
        List<String> failures = new ArrayList<>();
        Stopwatch stopwatch = new Stopwatch();
        Frame input = frame;

        BlurCommand.Settings blur = new BlurCommand.Settings();
        blur.iterations = 2;
        blur.region = new int[] {0, 0, frame.width, frame.height};
        step(rows, failures, "blur", blur.describe(), stopwatch, () -> write(folder, "blur", input,
                input.withSamples(BlurCommand.apply(input, blur, stopwatch)), levels));

        DenoiseCommand.Settings denoise = new DenoiseCommand.Settings();
        denoise.region = new int[] {0, 0, frame.width, frame.height};
        denoise.black = new double[] {levels.black, levels.black, levels.black, levels.black};
        // White twice as far above black as the data reach: the guide, the frame itself, then
        // asks for clear smoothing in the shadows and the mid-tones, little in the highlights.
        double guideWhite = levels.black + 2 * (white - levels.black);
        denoise.white = new double[] {guideWhite, guideWhite, guideWhite, guideWhite};
        step(rows, failures, "denoise", denoise.describe(), stopwatch, () -> write(folder, "denoise", input,
                input.withSamples(DenoiseCommand.apply(input, input, denoise, stopwatch)), levels));

        DiffuseCommand.Settings diffuse = new DiffuseCommand.Settings();
        diffuse.kappaBase = Math.max(1, spread / 100);
        diffuse.kappaRange = Math.max(1, spread / 100);
        step(rows, failures, "diffuse", diffuse.describe(), stopwatch, () -> write(folder, "diffuse", input,
                input.withSamples(DiffuseCommand.apply(input, input, diffuse, stopwatch)), levels));

        AlignCommand.Settings align = new AlignCommand.Settings();
        align.radius = ALIGN_RADIUS;
        AlignCommand.fitWindow(align, null, frame);
        step(rows, failures, "align", align.describe(), stopwatch, () -> {
            int[] shift = AlignCommand.apply(input, target, align, stopwatch);
            if (shift[0] != SHIFT_X || shift[1] != SHIFT_Y) {
                throw CliException.failed("found " + shift[0] + " " + shift[1] + ", not the shift " + SHIFT_X + " "
                        + SHIFT_Y + " that the frame was moved by");
            }
            return "found " + shift[0] + " " + shift[1] + " (moved by " + SHIFT_X + " " + SHIFT_Y + ")";
        });
        if (file == null) {
            Pgm.write(folder.resolve("input.pgm"), frame);
            Pgm.write(folder.resolve("align-target.pgm"), target);
        }

        out.println("lmv demo: " + source + "; results in " + folder);
        out.println();
        print(out, rows);
        if (!failures.isEmpty()) {
            throw CliException.failed("demo: " + String.join("; ", failures));
        }
    }

    interface Step {
        String run() throws CliException;
    }

    // Runs one method of the demo; a failure is reported in its row, and the demo goes on.
    private static void step(List<String[]> rows, List<String> failures, String method, String parameters,
            Stopwatch stopwatch, Step step) {
        stopwatch.nanos = 0;
        try {
            String result = step.run();
            rows.add(new String[] {method, parameters, String.format("%.1f ms", stopwatch.millis()), result});
        } catch (CliException e) {
            rows.add(new String[] {method, parameters, "-", "failed: " + e.getMessage()});
            failures.add(method + " " + e.getMessage());
        }
    }

    /** {@code frame} with its content moved by (dx, dy), the edge samples of each colour phase repeated. */
    static Frame moved(Frame frame, int dx, int dy) {
        short[] samples = new short[frame.samples.length];
        for (int y = 0; y < frame.height; y++) {
            int sy = clamp(y - dy, y & 1, frame.height);
            for (int x = 0; x < frame.width; x++) {
                int sx = clamp(x - dx, x & 1, frame.width);
                samples[y * frame.width + x] = frame.samples[sy * frame.width + sx];
            }
        }
        return new Frame(frame.width, frame.height, frame.maxval, samples);
    }

    // The nearest position of the given parity inside 0 … size - 1.
    private static int clamp(int position, int parity, int size) {
        if (position < 0) {
            return parity;
        }
        if (position >= size) {
            int last = size - 1;
            return (last & 1) == parity ? last : last - 1;
        }
        return position;
    }

    private static String write(Path folder, String name, Frame before, Frame after, Preview.Levels levels)
            throws CliException {
        Pgm.write(folder.resolve(name + ".pgm"), after);
        Preview.write(folder.resolve(name + "-preview.png"), Preview.sideBySide(before, after, levels));
        Preview.write(folder.resolve(name + "-closeup.png"), Preview.closeUp(before, after, levels));
        return name + ".pgm, " + name + "-preview.png, " + name + "-closeup.png";
    }

    private static void makeFolder(Path folder) throws CliException {
        try {
            Files.createDirectories(folder);
        } catch (IOException e) {
            throw CliException.failed(folder + ": cannot make the folder: " + AtomicFile.describe(e));
        }
    }

    private static void print(PrintStream out, List<String[]> rows) {
        String[] header = {"method", "parameters", "time", "result"};
        int[] widths = new int[header.length];
        for (int c = 0; c < header.length; c++) {
            widths[c] = header[c].length();
            for (String[] row : rows) {
                widths[c] = Math.max(widths[c], row[c].length());
            }
        }
        String format = "%-" + widths[0] + "s  %-" + widths[1] + "s  %" + widths[2] + "s  %s%n";
        out.printf(format, (Object[]) header);
        for (String[] row : rows) {
            out.printf(format, (Object[]) row);
        }
    }
}
