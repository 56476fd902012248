package com.quendrel.lumivane.imagej;

import ij.ImagePlus;
import ij.gui.GenericDialog;
import java.awt.Rectangle;

/**
 * Plugins › Lmv › Lmv Anisotropic Diffusion: iterated edge-preserving diffusion, guided pixel by
 * pixel. The region receives what diffusing the whole image gives there.
 */
public final class AnisotropicDiffusionPlugin extends LmvFilter<AnisotropicDiffusionPlugin.Settings> {
    static final int MAX_ITERATIONS = 10000;
    static final int MAX_KAPPA = 1 << 20;

    /** What the dialog asks for. */
    static final class Settings {
        static final Settings DEFAULT = new Settings(5, 200, 800, SAME_IMAGE);

        final int iterations;
        final int kappaBase;
        final int kappaRange;
        final String guide;

        Settings(int iterations, int kappaBase, int kappaRange, String guide) {
            this.iterations = iterations;
            this.kappaBase = kappaBase;
            this.kappaRange = kappaRange;
            this.guide = guide;
        }
    }

    private static Settings last = Settings.DEFAULT;

    @Override
    void addFields(GenericDialog dialog, ImagePlus imp, boolean macro) {
        Settings defaults = macro ? Settings.DEFAULT : last;
        addInteger(dialog, "Iterations", defaults.iterations, "steps of diffusion, 1 to " + MAX_ITERATIONS);
        addInteger(dialog, "Kappa_base", defaults.kappaBase, "edge threshold in sample units where the guide is"
                + " white (65535)");
        addInteger(dialog, "Kappa_range", defaults.kappaRange, "what it gains as the guide falls to black (0)");
        addGuideChoice(dialog, imp, defaults.guide, "this image, or one of its size");
    }

    @Override
    Settings readFields(GenericDialog dialog, ImagePlus imp) {
        int iterations = nextInteger(dialog, "Iterations", 1, MAX_ITERATIONS);
        int kappaBase = nextInteger(dialog, "Kappa base", 0, MAX_KAPPA);
        int kappaRange = nextInteger(dialog, "Kappa range", 0, MAX_KAPPA);
        String guide = dialog.getNextChoice();
        guideSamples(guide, imp);
        return new Settings(iterations, kappaBase, kappaRange, guide);
    }

    @Override
    void remember(Settings settings) {
        last = settings;
    }

    @Override
    void filter(Settings s, short[] pixels, int width, int height, Rectangle region, MosaicOperations.Monitor monitor) {
        MosaicOperations.anisotropicDiffusion(pixels, guideSamples(s.guide, image), width, height, region,
                s.iterations, s.kappaBase, s.kappaRange, monitor);
    }
}
