package com.quendrel.lumivane.imagej;

import ij.ImagePlus;
import ij.gui.GenericDialog;
import java.awt.Rectangle;

/**
 * Plugins › Lmv › Lmv Anisotropic Diffusion: iterated edge-preserving diffusion, guided pixel by
 * pixel. The region receives what diffusing the whole image gives there.
 */
public final class AnisotropicDiffusionPlugin extends LmvFilter {
    static final int MAX_ITERATIONS = 10000;
    static final int MAX_KAPPA = 1 << 20;

    private int iterations;
    private int kappaBase;
    private int kappaRange;
    private String guideChoice;
    private short[] guide;

    @Override
    void addFields(GenericDialog dialog, ImagePlus imp) {
        addInteger(dialog, "Iterations", 5, "steps of diffusion, 1 to " + MAX_ITERATIONS);
        addInteger(dialog, "Kappa_base", 200, "edge threshold where the guide is white, sample units, -"
                + MAX_KAPPA + " to " + MAX_KAPPA);
        addInteger(dialog, "Kappa_range", 800, "what the threshold gains where the guide is black, -" + MAX_KAPPA
                + " to " + MAX_KAPPA);
        addGuideChoice(dialog, imp, "sets the threshold pixel by pixel: this image or one of its size");
    }

    @Override
    String readFields(GenericDialog dialog, ImagePlus imp) {
        try {
            iterations = nextInteger(dialog, "Iterations", 1, MAX_ITERATIONS);
            kappaBase = nextInteger(dialog, "Kappa base", -MAX_KAPPA, MAX_KAPPA);
            kappaRange = nextInteger(dialog, "Kappa range", -MAX_KAPPA, MAX_KAPPA);
            guideChoice = dialog.getNextChoice();
            guideSamples(guideChoice, imp);
            return null;
        } catch (IllegalArgumentException e) {
            return e.getMessage();
        }
    }

    @Override
    void filter(short[] pixels, int width, int height, Rectangle region) {
        if (guide == null) {
            guide = guideSamples(guideChoice, image);
        }
        MosaicOperations.anisotropicDiffusion(pixels, guide, width, height, region, iterations, kappaBase, kappaRange);
    }
}
