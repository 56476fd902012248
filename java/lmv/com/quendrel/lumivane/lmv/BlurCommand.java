package com.quendrel.lumivane.lmv;

import com.quendrel.lumivane.LmvNativeMethods;
import com.quendrel.lumivane.Parameters;
import java.io.PrintStream;
import java.nio.file.Path;
import java.util.List;
import java.util.Set;

/** {@code lmv blur}: repeated box blur of a region, each colour plane by itself. */
final class BlurCommand extends Command {
    // The commands read the library's Parameters when they run or show their help, never as
    // their classes load: alone, without the library jar, the tool still shows its usage.

    /** The parameters of one blur: box size in plane samples, region, colour classes, iterations. */
    static final class Settings {
        int kernelWidth = Parameters.BLUR_KERNEL.byDefault;
        int kernelHeight = Parameters.BLUR_KERNEL.byDefault;
        int[] region;
        int classes = Parameters.BLUR_CLASSES.byDefault;
        int iterations = Parameters.BLUR_ITERATIONS.byDefault;

        String describe() {
            return "kernel " + kernelWidth + "x" + kernelHeight + ", " + classes + " classes, " + iterations
                    + (iterations == 1 ? " iteration" : " iterations");
        }
    }

    @Override
    String name() {
        return "blur";
    }

    @Override
    String synopsis() {
        return "blur IN OUT [--kernel WxH] [--region X,Y,W,H] [--classes N] [--iterations N]";
    }

    @Override
    String summary() {
        return "box blur of a region, each colour plane by itself";
    }

    @Override
    String details() {
        Parameters.Range kernel = Parameters.BLUR_KERNEL;
        Parameters.Range classes = Parameters.BLUR_CLASSES;
        Parameters.Range iterations = Parameters.BLUR_ITERATIONS;
        return "Smooths the region of the mosaic frame IN with a box filter, each of the four colour\n"
                + "planes by itself, repeated N times, and writes the frame to OUT. Samples outside the\n"
                + "region, and those of planes not selected, are copied from IN.\n"
                + "\n"
                + "  --kernel WxH       box size in samples of one colour plane (every second frame column\n"
                + "                     and row), " + kernel.min + " to " + kernel.max + " each; an even size acts as"
                + " the next odd\n"
                + "                     one (default " + kernel.byDefault + "x" + kernel.byDefault + ")\n"
                + "  --region X,Y,W,H   frame columns X to X+W-1 and rows Y to Y+H-1 (default: the whole frame)\n"
                + "  --classes N        colour classes smoothed: 1 the phase of even column and even row, 2 adds\n"
                + "                     the two mixed phases, 3 all four (default " + classes.byDefault + ")\n"
                + "  --iterations N     " + iterations.min + " to " + iterations.max + " (default "
                + iterations.byDefault + ")\n";
    }

    @Override
    Set<String> options() {
        return Set.of("kernel", "region", "classes", "iterations");
    }

    @Override
    void run(CommandLine line, PrintStream out) throws CliException {
        List<String> operands = operands(line, 0, "IN", "OUT");
        Path in = path(operands.get(0));
        Path output = path(operands.get(1));
        distinct(output, in);
        Settings settings = new Settings();
        if (line.option("kernel") != null) {
            Parameters.Range range = Parameters.BLUR_KERNEL;
            int[] kernel = Values.size("kernel", line.option("kernel"), range.min, range.max);
            settings.kernelWidth = kernel[0];
            settings.kernelHeight = kernel[1];
        }
        if (line.option("classes") != null) {
            Parameters.Range range = Parameters.BLUR_CLASSES;
            settings.classes = Values.integer("classes", line.option("classes"), range.min, range.max);
        }
        if (line.option("iterations") != null) {
            Parameters.Range range = Parameters.BLUR_ITERATIONS;
            settings.iterations = Values.integer("iterations", line.option("iterations"), range.min, range.max);
        }
        Frame frame = FrameFile.read(in);
        settings.region = region("region", line.option("region"), frame);
        FrameFile.write(output, frame.withSamples(apply(frame, settings, null)));
    }

    static short[] apply(Frame frame, Settings settings, Stopwatch stopwatch) throws CliException {
        short[] output = new short[frame.samples.length];
        int[] region = settings.region;
        return call("nativeBoxBlur", stopwatch, () -> {
            LmvNativeMethods.nativeBoxBlur(frame.samples, output, frame.width, frame.height, settings.kernelWidth,
                    settings.kernelHeight, region[0], region[1], region[2], region[3], settings.classes,
                    settings.iterations);
            return output;
        });
    }
}
