package com.quendrel.lumivane.imagej;

import com.quendrel.lumivane.Parameters;
import ij.ImagePlus;
import ij.gui.GenericDialog;
import java.awt.Rectangle;
import java.util.Arrays;

/**
 * Plugins › Lmv › Lmv Bilateral Denoise…: edge-preserving filter over neighbours of the same
 * colour, guided pixel by pixel. The black and white levels offered are those last used on an
 * image of this size, else those of the image: the sample values that 0.1 % and 99.9 % of its
 * current slice do not exceed.
 */
public final class BilateralDenoisePlugin extends LmvFilter<BilateralDenoisePlugin.Settings> {
    private static final Parameters.Range RADIUS = Parameters.DENOISE_RADIUS.imageJ;
    /** The four positions of each 2 x 2 block of the mosaic, in the order the levels take. */
    static final String[] POSITIONS = {"top left (even column and row)", "top right (odd column, even row)",
        "bottom left (even column, odd row)", "bottom right (odd column and row)"};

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

        @Override
        public boolean equals(Object other) {
            if (!(other instanceof Settings)) {
                return false;
            }
            Settings o = (Settings) other;
            return radius == o.radius && Arrays.equals(black, o.black) && Arrays.equals(white, o.white)
                    && guide.equals(o.guide);
        }

        @Override
        public int hashCode() {
            return (radius * 31 + Arrays.hashCode(black)) * 31 + Arrays.hashCode(white);
        }
    }

    @Override
    void addFields(GenericDialog dialog, ImagePlus imp, boolean macro) {
        int[] offered = MosaicOperations.offeredLevels((short[]) imp.getProcessor().getPixels());
        String size = levelsKey(imp);
        String black = macro ? String.valueOf(offered[0]) : recall(size + ".black", String.valueOf(offered[0]));
        String white = macro ? String.valueOf(offered[1]) : recall(size + ".white", String.valueOf(offered[1]));
        addInteger(dialog, "Radius", macro ? RADIUS.byDefault : recall("bilateral.radius", RADIUS.byDefault),
                "pixels, " + RADIUS.min + " to " + RADIUS.max + "; pixels of one colour lie 2 apart");
        // One note above the pair of levels, which says what each of them is.
        dialog.addMessage("Where the guide is at or below Black it smooths most, at or above White least.\n"
                + "One level for all, or four: top left, top right, bottom left, bottom right of each 2 x 2.");
        dialog.addStringField("Black", black, 16);
        dialog.addStringField("White", white, 16);
        addGuideChoice(dialog, imp, macro ? SAME_IMAGE : recall("bilateral.guide", SAME_IMAGE),
                "this image, or an open 16-bit image of its size", "Radius");
    }

    /** Levels are kept per image size: frames of one camera share them, other images have their own. */
    private static String levelsKey(ImagePlus imp) {
        return "bilateral.levels." + imp.getWidth() + "x" + imp.getHeight();
    }

    @Override
    Settings readFields(GenericDialog dialog, ImagePlus imp) {
        int radius = nextInteger(dialog, "Radius", RADIUS);
        double[] black = levels(dialog.getNextString(), "Black");
        double[] white = levels(dialog.getNextString(), "White");
        for (int position = 0; position < 4; position++) {
            if (black[position] >= white[position]) {
                boolean same = uniform(black) && uniform(white);
                throw new IllegalArgumentException("Black must lie below White" + (same ? "" : " at every position")
                        + "; " + (same ? "" : "at the " + POSITIONS[position] + " ") + "Black is "
                        + format(black[position]) + " and White " + format(white[position]));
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
    void remember(Settings s, ImagePlus imp) {
        keep("bilateral.radius", s.radius);
        keep("bilateral.guide", s.guide);
        keep(levelsKey(imp) + ".black", levelsText(s.black));
        keep(levelsKey(imp) + ".white", levelsText(s.white));
    }

    /** Levels as the field takes them: one number if all four are the same. */
    static String levelsText(double[] levels) {
        if (uniform(levels)) {
            return format(levels[0]);
        }
        StringBuilder text = new StringBuilder();
        for (double level : levels) {
            text.append(text.length() > 0 ? "," : "").append(format(level));
        }
        return text.toString();
    }

    @Override
    boolean filter(Settings s, short[] pixels, int width, int height, Rectangle region,
            MosaicOperations.Monitor monitor) {
        return MosaicOperations.bilateralDenoise(pixels, guideSamples(s.guide, image), width, height, region,
                s.radius, s.black, s.white, monitor);
    }
}
