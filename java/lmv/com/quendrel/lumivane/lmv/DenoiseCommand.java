package com.quendrel.lumivane.lmv;

import com.quendrel.lumivane.LmvNativeMethods;
import com.quendrel.lumivane.Parameters;
import java.io.PrintStream;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Set;

/** {@code lmv denoise}: edge-preserving bilateral filter over same-colour neighbours. */
final class DenoiseCommand extends Command {
    /** The parameters of one denoise call. */
    static final class Settings {
        int radius = Parameters.DENOISE_RADIUS.byDefault;
        int[] region;
        double[] black = {0, 0, 0, 0};
        double[] white;

        String describe() {
            return "radius " + radius + ", levels " + levels(black) + " to " + levels(white);
        }

        private static String levels(double[] values) {
            double first = values[0];
            if (Arrays.stream(values).allMatch(v -> v == first)) {
                return format(first);
            }
            StringBuilder text = new StringBuilder();
            for (double value : values) {
                text.append(text.length() == 0 ? "" : ",").append(format(value));
            }
            return text.toString();
        }

        private static String format(double value) {
            return value == Math.rint(value) && Math.abs(value) < 1e15 ? String.valueOf((long) value) : String.valueOf(value);
        }
    }

    @Override
    String name() {
        return "denoise";
    }

    @Override
    String synopsis() {
        return "denoise IN OUT [--guide FILE] [--radius R] [--region X,Y,W,H] [--black B0,B1,B2,B3]"
                + " [--white W0,W1,W2,W3]";
    }

    @Override
    String summary() {
        return "edge-preserving bilateral filter, guided pixel by pixel";
    }

    @Override
    String details() {
        Parameters.Range radius = Parameters.DENOISE_RADIUS;
        return "Replaces each sample near the region of the mosaic frame IN by a weighted mean of the samples\n"
                + "of its own colour phase within R pixels, and writes the frame to OUT. Neighbours that differ\n"
                + "much from the sample weigh little, so edges survive; how much is much is set pixel by pixel\n"
                + "by the guide: a guide sample at its phase's black level smooths strongly, one at the white\n"
                + "level weakly. Colour phases: 0 even column and even row, 1 odd column and even row, 2 even\n"
                + "column and odd row, 3 odd column and odd row.\n"
                + "\n"
                + "  --guide FILE            frame of the same size that sets the strength (default: IN)\n"
                + "  --radius R              half side of the neighbourhood in frame pixels, " + radius.min + " to "
                + radius.max + " (default " + radius.byDefault + ")\n"
                + "  --region X,Y,W,H        region to filter; the samples written are those of the region\n"
                + "                          widened by 4 before and 8 after on each axis, within the frame\n"
                + "                          (default: the whole frame)\n"
                + "  --black B0,B1,B2,B3     guide level of each phase that counts as black (default 0,0,0,0)\n"
                + "  --white W0,W1,W2,W3     guide level of each phase that counts as white (default: the\n"
                + "                          guide's maxval for all four)\n";
    }

    @Override
    Set<String> options() {
        return Set.of("guide", "radius", "region", "black", "white");
    }

    @Override
    void run(CommandLine line, PrintStream out) throws CliException {
        List<String> operands = operands(line, 0, "IN", "OUT");
        Path in = path(operands.get(0));
        Path output = path(operands.get(1));
        Path guidePath = line.option("guide") != null ? path(line.option("guide")) : null;
        distinct(output, guidePath == null ? new Path[] {in} : new Path[] {in, guidePath});
        Settings settings = new Settings();
        if (line.option("radius") != null) {
            Parameters.Range range = Parameters.DENOISE_RADIUS;
            settings.radius = Values.integer("radius", line.option("radius"), range.min, range.max);
        }
        if (line.option("black") != null) {
            settings.black = Values.numbers("black", line.option("black"), 4);
        }
        double[] white = line.option("white") != null ? Values.numbers("white", line.option("white"), 4) : null;
        Frame frame = FrameFile.read(in);
        settings.region = region("region", line.option("region"), frame);
        Frame guide = frame;
        if (guidePath != null) {
            guide = FrameFile.read(guidePath);
            sameSize(frame, in, guide, guidePath);
        }
        settings.white = white != null ? white : new double[] {guide.maxval, guide.maxval, guide.maxval, guide.maxval};
        FrameFile.write(output, frame.withSamples(apply(frame, guide, settings, null)));
    }

    static short[] apply(Frame frame, Frame guide, Settings settings, Stopwatch stopwatch) throws CliException {
        short[] output = new short[frame.samples.length];
        int[] region = settings.region;
        return call("nativeBilateralDenoise", stopwatch, () -> {
            LmvNativeMethods.nativeBilateralDenoise(frame.samples, guide.samples, frame.width, frame.height, region[0],
                    region[1], region[2], region[3], settings.radius, settings.black.clone(), settings.white.clone(),
                    output);
            return output;
        });
    }
}
