package com.quendrel.lumivane.imagej;

import com.quendrel.lumivane.NativeLibrary;
import ij.IJ;
import ij.ImagePlus;
import ij.WindowManager;
import ij.gui.GenericDialog;
import ij.plugin.filter.ExtendedPlugInFilter;
import ij.plugin.filter.PlugInFilterRunner;
import ij.process.ImageProcessor;
import java.awt.Rectangle;
import java.util.ArrayList;
import java.util.List;

/**
 * What the Lmv filters share: they take the current 16-bit image, ask for their settings, and
 * let ImageJ run them in place on the current slice (with Undo) or, when asked, on every slice.
 * The rectangle of the selection, if any, is the region; none means the whole image.
 */
abstract class LmvFilter implements ExtendedPlugInFilter {
    static final String SAME_IMAGE = "same image";

    ImagePlus image;
    String command;

    @Override
    public int setup(String arg, ImagePlus imp) {
        image = imp;
        // Any type gets as far as the dialog, which refuses all but 16-bit images with the reason.
        return DOES_ALL | DOES_STACKS;
    }

    @Override
    public int showDialog(ImagePlus imp, String command, PlugInFilterRunner runner) {
        this.command = command;
        if (!usable(imp, command)) {
            return DONE;
        }
        GenericDialog dialog = new GenericDialog(command);
        addFields(dialog, imp);
        dialog.showDialog();
        if (dialog.wasCanceled()) {
            return DONE;
        }
        String problem = readFields(dialog, imp);
        if (problem != null) {
            IJ.error(command, problem);
            return DONE;
        }
        // Asks whether to process every slice (the macro key "stack"), and returns DOES_STACKS if so.
        return IJ.setupDialog(imp, DOES_16);
    }

    @Override
    public void setNPasses(int passes) {}

    @Override
    public void run(ImageProcessor ip) {
        Rectangle region = ip.getRoi().intersection(new Rectangle(ip.getWidth(), ip.getHeight()));
        if (region.isEmpty()) {
            return;
        }
        filter((short[]) ip.getPixels(), ip.getWidth(), ip.getHeight(), region);
    }

    /** Adds the fields of the dialog, each with a line that says its unit and range. */
    abstract void addFields(GenericDialog dialog, ImagePlus imp);

    /** Reads the fields in the order added; returns what is wrong with them, or null. */
    abstract String readFields(GenericDialog dialog, ImagePlus imp);

    /** Filters one slice in place. */
    abstract void filter(short[] pixels, int width, int height, Rectangle region);

    /**
     * Whether the command can work on {@code imp}; if not, says why in an ImageJ error message.
     * The library's classes need Java 11, which ImageJ may not run on; a native library that
     * cannot load is named with its cause.
     */
    static boolean usable(ImagePlus imp, String command) {
        if (imp == null) {
            IJ.noImage();
            return false;
        }
        if (javaFeatureVersion() < 11) {
            IJ.error(command, command + " needs ImageJ to run on Java 11 or later; this one runs on Java "
                    + System.getProperty("java.version") + ".");
            return false;
        }
        try {
            NativeLibrary.load();
        } catch (UnsatisfiedLinkError e) {
            IJ.error(command, command + " cannot load its native library: " + e.getMessage());
            return false;
        }
        if (imp.getType() != ImagePlus.GRAY16) {
            IJ.error(command, command + " works on 16-bit images: it filters the unsigned 16-bit samples of a raw\n"
                    + "colour-filter mosaic exactly. \"" + imp.getTitle() + "\" is " + typeName(imp) + ".");
            return false;
        }
        return true;
    }

    static String typeName(ImagePlus imp) {
        switch (imp.getType()) {
            case ImagePlus.GRAY8:
                return "an 8-bit image";
            case ImagePlus.GRAY32:
                return "a 32-bit floating-point image";
            case ImagePlus.COLOR_RGB:
                return "an RGB colour image";
            case ImagePlus.COLOR_256:
                return "an 8-bit colour image";
            default:
                return "not a 16-bit image";
        }
    }

    // The Java release this JVM runs: its class file version less 44 (Java 8 reads version 52),
    // a property every JVM has had since the first.
    private static int javaFeatureVersion() {
        try {
            return (int) Double.parseDouble(System.getProperty("java.class.version", "52.0")) - 44;
        } catch (NumberFormatException e) {
            return 11;
        }
    }

    /** Adds the guide choice: the image itself or another open 16-bit image of its size. */
    static void addGuideChoice(GenericDialog dialog, ImagePlus imp, String explanation) {
        List<String> choices = new ArrayList<>();
        choices.add(SAME_IMAGE);
        int[] ids = WindowManager.getIDList();
        for (int id : ids != null ? ids : new int[0]) {
            ImagePlus other = WindowManager.getImage(id);
            if (other != null && other != imp && other.getType() == ImagePlus.GRAY16
                    && other.getWidth() == imp.getWidth() && other.getHeight() == imp.getHeight()) {
                choices.add(other.getTitle());
            }
        }
        dialog.addChoice("Guide", choices.toArray(new String[0]), SAME_IMAGE);
        explain(dialog, explanation);
    }

    /**
     * The samples of the chosen guide's current slice, or null for the image itself; throws
     * {@link IllegalArgumentException} when the choice names no usable image.
     */
    static short[] guideSamples(String choice, ImagePlus imp) {
        if (choice.equals(SAME_IMAGE)) {
            return null;
        }
        ImagePlus guide = WindowManager.getImage(choice);
        if (guide == null || guide.getType() != ImagePlus.GRAY16 || guide.getWidth() != imp.getWidth()
                || guide.getHeight() != imp.getHeight()) {
            throw new IllegalArgumentException("the guide \"" + choice + "\" is no open 16-bit image of "
                    + imp.getWidth() + " x " + imp.getHeight());
        }
        return (short[]) guide.getProcessor().getPixels();
    }

    /** An integer field with the line that explains it beside it. */
    static void addInteger(GenericDialog dialog, String label, int value, String explanation) {
        dialog.addNumericField(label, value, 0, 7, explanation);
    }

    /** The next integer field, which must lie within {@code min} … {@code max}. */
    static int nextInteger(GenericDialog dialog, String name, int min, int max) {
        double value = dialog.getNextNumber();
        if (dialog.invalidNumber() || value != Math.rint(value) || value < min || value > max) {
            throw new IllegalArgumentException(name + " must be a whole number from " + min + " to " + max
                    + (dialog.invalidNumber() ? "" : "; it is " + format(value)));
        }
        return (int) value;
    }

    /** The line under a text or choice field that says what it takes. */
    static void explain(GenericDialog dialog, String explanation) {
        dialog.addMessage(explanation);
    }

    private static String format(double value) {
        return value == Math.rint(value) && Math.abs(value) < 1e15 ? String.valueOf((long) value) : String.valueOf(value);
    }
}
