package com.quendrel.lumivane.imagej;

import ij.ImagePlus;
import ij.gui.GenericDialog;
import java.awt.Rectangle;

/**
 * Plugins › Lmv › Lmv Bilateral Denoise: edge-preserving filter over same-colour neighbours,
 * guided pixel by pixel. The black and white levels offered are those of the image: the sample
 * values that 0.1 % and 99.9 % of its current slice do not exceed.
 */
public final class BilateralDenoisePlugin extends LmvFilter<BilateralDenoisePlugin.Settings> {
    // The nearest neighbours of the same colour are two pixels away: a radius of 1 would copy.
    static final int MIN_RADIUS = 2;
    static final int MAX_RADIUS = 64;
    static final double BLACK_FRACTION = 0.001;
    static final double WHITE_FRACTION = 0.999;
    private static final String[] PHASES = {"even column and row", "odd column, even row", "even column, odd row",
        "odd column and row"};

    /** What the dialog asks for. */
    static final class Settings {
        final int radius;
        final double[] black;
        final double[] white;
        final String guide;

        Settings(int radius, double[] black, double[] white, String guide) {
            this.radius = radius;
            this.black = black;
            this.white = white;
            this.guide = guide;
        }
    }

    private static int lastRadius = 2;
    private static String lastGuide = SAME_IMAGE;

    @Override
    void addFields(GenericDialog dialog, ImagePlus imp, boolean macro) {
        short[] samples = (short[]) imp.getProcessor().getPixels();
        int black = MosaicOperations.percentile(samples, BLACK_FRACTION);
        int white = Math.max(MosaicOperations.percentile(samples, WHITE_FRACTION), black + 1);
        addInteger(dialog, "Radius", macro ? 2 : lastRadius, "pixels, " + MIN_RADIUS + " to " + MAX_RADIUS);
        // One note above the pair of levels, which says what each of them is.
        dialog.addMessage("Guide levels, one number or four in phase order: Black smooths most, White least.\n"
                + "Those offered: 0.1 % and 99.9 % of this image lie at or below them.");
        dialog.addStringField("Black", String.valueOf(black), 16);
        dialog.addStringField("White", String.valueOf(white), 16);
        addGuideChoice(dialog, imp, macro ? SAME_IMAGE : lastGuide, "this image, or one of its size");
    }

    @Override
    Settings readFields(GenericDialog dialog, ImagePlus imp) {
        int radius = nextInteger(dialog, "Radius", MIN_RADIUS, MAX_RADIUS);
        double[] black = levels(dialog.getNextString(), "Black");
        double[] white = levels(dialog.getNextString(), "White");
        for (int phase = 0; phase < 4; phase++) {
            if (black[phase] >= white[phase]) {
                boolean same = uniform(black) && uniform(white);
                throw new IllegalArgumentException("Black must lie below White" + (same ? "" : " in every phase")
                        + "; " + (same ? "" : "in phase " + phase + " (" + PHASES[phase] + ") ") + "Black is "
                        + format(black[phase]) + " and White " + format(white[phase]));
            }
        }
        String guide = dialog.getNextChoice();
        guideSamples(guide, imp);
        return new Settings(radius, black, white, guide);
    }

    private static boolean uniform(double[] levels) {
        return levels[0] == levels[1] && levels[1] == levels[2] && levels[2] == levels[3];
    }

    private static double[] levels(String text, String name) {
        try {
            return MosaicOperations.levels(text);
        } catch (IllegalArgumentException e) {
            throw new IllegalArgumentException(name + ": " + e.getMessage());
        }
    }

    @Override
    void remember(Settings settings) {
        // The levels belong to the image (the next one may have another depth): only these are kept.
        lastRadius = settings.radius;
        lastGuide = settings.guide;
    }

    @Override
    void filter(Settings s, short[] pixels, int width, int height, Rectangle region, MosaicOperations.Monitor monitor) {
        MosaicOperations.bilateralDenoise(pixels, guideSamples(s.guide, image), width, height, region, s.radius,
                s.black, s.white, monitor);
    }
}
