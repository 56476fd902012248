package com.quendrel.lumivane.lmv;

import com.quendrel.lumivane.LmvNativeMethods;
import com.quendrel.lumivane.Parameters;
import java.io.PrintStream;
import java.nio.file.Path;
import java.util.List;
import java.util.Set;

/** {@code lmv align}: the shift that best aligns a frame on a reference. */
final class AlignCommand extends Command {
    /** The parameters of one alignment search; a window of 0 x 0 stands for the largest one. */
    static final class Settings {
        int windowWidth;
        int windowHeight;
        int radius = Parameters.ALIGN_RADIUS.byDefault;
        int threads = Parameters.ALIGN_THREADS.byDefault == Parameters.ALL_PROCESSORS
                ? Runtime.getRuntime().availableProcessors() : Parameters.ALIGN_THREADS.byDefault;

        String describe() {
            return "radius " + radius + ", window " + windowWidth + "x" + windowHeight + ", " + threads
                    + (threads == 1 ? " thread" : " threads");
        }
    }

    @Override
    String name() {
        return "align";
    }

    @Override
    String synopsis() {
        return "align REF TARGET [--window WxH] [--radius R] [--threads N]";
    }

    @Override
    String summary() {
        return "the shift that best aligns TARGET on REF, printed as \"dx dy\"";
    }

    @Override
    String details() {
        Parameters.Range radius = Parameters.ALIGN_RADIUS;
        Parameters.Range threads = Parameters.ALIGN_THREADS;
        return "Compares a window in the middle of the frame REF with equally large windows of the frame\n"
                + "TARGET (of the same size) at every shift from -R to R in steps of two samples on each axis,\n"
                + "and prints the shift with the smallest sum of absolute differences, with a small penalty on\n"
                + "the shift's length, as \"dx dy\". A positive dx means that REF's content lies further right\n"
                + "in TARGET, a positive dy further down.\n"
                + "\n"
                + "  --window WxH    the compared window, centred in the frames (default: the largest that\n"
                + "                  the frames allow, the frame less R on every side)\n"
                + "  --radius R      largest shift on each axis in samples, " + radius.min + " to " + radius.max
                + "; an even R keeps the\n"
                + "                  colour phases aligned (default " + radius.byDefault + ")\n"
                + "  --threads N     worker threads, " + threads.min + " to " + threads.max
                + " (default: the processors available)\n";
    }

    @Override
    Set<String> options() {
        return Set.of("window", "radius", "threads");
    }

    @Override
    void run(CommandLine line, PrintStream out) throws CliException {
        List<String> operands = operands(line, 0, "REF", "TARGET");
        Path referencePath = path(operands.get(0));
        Path targetPath = path(operands.get(1));
        Settings settings = new Settings();
        int[] window = null;
        if (line.option("window") != null) {
            window = Values.size("window", line.option("window"), 1, Integer.MAX_VALUE);
        }
        if (line.option("radius") != null) {
            Parameters.Range range = Parameters.ALIGN_RADIUS;
            settings.radius = Values.integer("radius", line.option("radius"), range.min, range.max);
        }
        if (line.option("threads") != null) {
            Parameters.Range range = Parameters.ALIGN_THREADS;
            settings.threads = Values.integer("threads", line.option("threads"), range.min, range.max);
        }
        Frame reference = FrameFile.read(referencePath);
        Frame target = FrameFile.read(targetPath);
        sameSize(reference, referencePath, target, targetPath);
        fitWindow(settings, window, reference);
        int[] shift = apply(reference, target, settings, null);
        out.println(shift[0] + " " + shift[1]);
    }

    /** Sets the window of {@code settings}: the one asked for if it fits, else the largest that does. */
    static void fitWindow(Settings settings, int[] window, Frame frame) throws CliException {
        long largestWidth = frame.width - 2L * settings.radius;
        long largestHeight = frame.height - 2L * settings.radius;
        if (window == null) {
            if (largestWidth < 1 || largestHeight < 1) {
                throw CliException.usage("option --radius: " + settings.radius + " leaves no window in frames of "
                        + frame.size());
            }
            settings.windowWidth = (int) largestWidth;
            settings.windowHeight = (int) largestHeight;
        } else {
            if (window[0] > largestWidth || window[1] > largestHeight) {
                throw CliException.usage("option --window: " + window[0] + "x" + window[1] + " with a radius of "
                        + settings.radius + " needs frames of at least " + (window[0] + 2L * settings.radius) + " x "
                        + (window[1] + 2L * settings.radius) + "; the frames are " + frame.size());
            }
            settings.windowWidth = window[0];
            settings.windowHeight = window[1];
        }
    }

    /** The shift (dx, dy), searched over the centred part of both frames that the window and radius span. */
    static int[] apply(Frame reference, Frame target, Settings settings, Stopwatch stopwatch) throws CliException {
        int width = settings.windowWidth + 2 * settings.radius;
        int height = settings.windowHeight + 2 * settings.radius;
        // An even offset keeps the crop's colour phases those of the frame.
        int left = ((reference.width - width) / 2) & ~1;
        int top = ((reference.height - height) / 2) & ~1;
        short[] referenceCrop = crop(reference, left, top, width, height);
        short[] targetCrop = crop(target, left, top, width, height);
        int[] shift = new int[2];
        return call("nativeComputeAlignment", stopwatch, () -> {
            LmvNativeMethods.nativeComputeAlignment(referenceCrop, targetCrop, settings.windowWidth,
                    settings.windowHeight, settings.radius, settings.threads, shift);
            return shift;
        });
    }

    private static short[] crop(Frame frame, int left, int top, int width, int height) {
        if (left == 0 && top == 0 && width == frame.width && height == frame.height) {
            return frame.samples;
        }
        short[] crop = new short[width * height];
        for (int y = 0; y < height; y++) {
            System.arraycopy(frame.samples, (top + y) * frame.width + left, crop, y * width, width);
        }
        return crop;
    }
}
