package com.quendrel.lumivane.imagej;

import ij.ImagePlus;
import ij.gui.GenericDialog;
import java.awt.Rectangle;

/**
 * Plugins › Lmv › Lmv Bilateral Denoise: edge-preserving filter over same-colour neighbours,
 * guided pixel by pixel. The samples written are those of the region widened by 4 before and 8
 * after it on each axis, within the image.
 */
public final class BilateralDenoisePlugin extends LmvFilter {
    // The nearest neighbours of the same colour are two pixels away: a radius of 1 would copy.
    static final int MIN_RADIUS = 2;
    static final int MAX_RADIUS = 64;

    private int radius;
    private double[] black;
    private double[] white;
    private String guideChoice;
    private short[] guide;

    @Override
    void addFields(GenericDialog dialog, ImagePlus imp) {
        addInteger(dialog, "Radius", 2, "pixels, " + MIN_RADIUS + " to " + MAX_RADIUS);
        dialog.addStringField("Black", "512", 16);
        explain(dialog, "guide level that smooths most, 0 to 65535; one, or four in phase order");
        dialog.addStringField("White", "16383", 16);
        explain(dialog, "guide level that smooths least, 0 to 65535; one, or four in phase order");
        addGuideChoice(dialog, imp, "sets the strength pixel by pixel: this image or one of its size");
    }

    @Override
    String readFields(GenericDialog dialog, ImagePlus imp) {
        try {
            radius = nextInteger(dialog, "Radius", MIN_RADIUS, MAX_RADIUS);
            black = levels(dialog.getNextString(), "Black");
            white = levels(dialog.getNextString(), "White");
            guideChoice = dialog.getNextChoice();
            guideSamples(guideChoice, imp);
            return null;
        } catch (IllegalArgumentException e) {
            return e.getMessage();
        }
    }

    private static double[] levels(String text, String name) {
        try {
            return MosaicOperations.levels(text);
        } catch (IllegalArgumentException e) {
            throw new IllegalArgumentException(name + ": " + e.getMessage());
        }
    }

    @Override
    void filter(short[] pixels, int width, int height, Rectangle region) {
        if (guide == null) {
            guide = guideSamples(guideChoice, image);
        }
        MosaicOperations.bilateralDenoise(pixels, guide, width, height, region, radius, black, white);
    }
}
