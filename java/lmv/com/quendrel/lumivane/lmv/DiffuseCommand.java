package com.quendrel.lumivane.lmv;

import com.quendrel.lumivane.LmvNativeMethods;
import com.quendrel.lumivane.Parameters;
import java.io.PrintStream;
import java.nio.file.Path;
import java.util.List;
import java.util.Set;

/** {@code lmv diffuse}: iterated edge-preserving diffusion, guided pixel by pixel. */
final class DiffuseCommand extends Command {
    /** The parameters of one diffusion call. */
    static final class Settings {
        int iterations = Parameters.DIFFUSION_ITERATIONS.byDefault;
        int kappaBase = Parameters.KAPPA_BASE.byDefault;
        int kappaRange = Parameters.KAPPA_RANGE.byDefault;

        String describe() {
            return iterations + (iterations == 1 ? " iteration" : " iterations") + ", kappa " + kappaBase + ","
                    + kappaRange;
        }
    }

    @Override
    String name() {
        return "diffuse";
    }

    @Override
    String synopsis() {
        return "diffuse IN OUT [--guide FILE] [--iterations N] [--kappa BASE,RANGE]";
    }

    @Override
    String summary() {
        return "iterated edge-preserving diffusion, guided pixel by pixel";
    }

    @Override
    String details() {
        Parameters.Range iterations = Parameters.DIFFUSION_ITERATIONS;
        Parameters.Range kappaBase = Parameters.KAPPA_BASE;
        Parameters.Range kappaRange = Parameters.KAPPA_RANGE;
        return "Smooths the mosaic frame IN by N steps of diffusion and writes it to OUT. In each step every\n"
                + "sample inside the outermost ring moves a quarter of the way toward a weighted mean of its\n"
                + "nearest neighbours of the same colour (the two mixed phases count as one colour). A\n"
                + "neighbour that differs by d weighs 1 / (1 + (d / K)^2), so differences well below the edge\n"
                + "threshold K are evened out and those well above it survive. K = BASE + RANGE x (1 - g / 65535)\n"
                + "for a guide sample g: RANGE is what the threshold gains where the guide is dark.\n"
                + "\n"
                + "  --guide FILE         frame of the same size that sets K pixel by pixel (default: IN)\n"
                + "  --iterations N       " + iterations.min + " to " + iterations.max + " (default "
                + iterations.byDefault + ")\n"
                + "  --kappa BASE,RANGE   in sample units, each " + kappaBase.min + " to " + kappaBase.max
                + " (default " + kappaBase.byDefault + "," + kappaRange.byDefault + ")\n";
    }

    @Override
    Set<String> options() {
        return Set.of("guide", "iterations", "kappa");
    }

    @Override
    void run(CommandLine line, PrintStream out) throws CliException {
        List<String> operands = operands(line, 0, "IN", "OUT");
        Path in = path(operands.get(0));
        Path output = path(operands.get(1));
        Path guidePath = line.option("guide") != null ? path(line.option("guide")) : null;
        distinct(output, guidePath == null ? new Path[] {in} : new Path[] {in, guidePath});
        Settings settings = new Settings();
        if (line.option("iterations") != null) {
            Parameters.Range range = Parameters.DIFFUSION_ITERATIONS;
            settings.iterations = Values.integer("iterations", line.option("iterations"), range.min, range.max);
        }
        if (line.option("kappa") != null) {
            // The base and the range share their limits, so that one check says both.
            Parameters.Range base = Parameters.KAPPA_BASE;
            Parameters.Range range = Parameters.KAPPA_RANGE;
            int[] kappa = Values.integers("kappa", line.option("kappa"), 2, Math.max(base.min, range.min),
                    Math.min(base.max, range.max));
            settings.kappaBase = kappa[0];
            settings.kappaRange = kappa[1];
        }
        Frame frame = FrameFile.read(in);
        Frame guide = frame;
        if (guidePath != null) {
            guide = FrameFile.read(guidePath);
            sameSize(frame, in, guide, guidePath);
        }
        FrameFile.write(output, frame.withSamples(apply(frame, guide, settings, null)));
    }

    static short[] apply(Frame frame, Frame guide, Settings settings, Stopwatch stopwatch)
            throws CliException {
        int[] input = new int[frame.samples.length];
        for (int k = 0; k < input.length; k++) {
            input[k] = frame.samples[k] & 0xFFFF;
        }
        int[] output = new int[input.length];
        call("nativeAnisotropicDiffusion", stopwatch, () -> {
            LmvNativeMethods.nativeAnisotropicDiffusion(input, guide.samples, frame.width, frame.height,
                    settings.iterations, settings.kappaBase, settings.kappaRange, output);
            return output;
        });
        short[] result = new short[output.length];
        for (int k = 0; k < output.length; k++) {
            result[k] = (short) output[k];
        }
        return result;
    }
}
