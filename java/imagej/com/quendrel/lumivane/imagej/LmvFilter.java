package com.quendrel.lumivane.imagej;

import com.quendrel.lumivane.NativeLibrary;
import ij.IJ;
import ij.ImageJ;
import ij.ImagePlus;
import ij.Macro;
import ij.Prefs;
import ij.WindowManager;
import ij.gui.DialogListener;
import ij.gui.GenericDialog;
import ij.plugin.filter.ExtendedPlugInFilter;
import ij.plugin.filter.PlugInFilterRunner;
import ij.process.ImageProcessor;
import java.awt.AWTEvent;
import java.awt.Rectangle;
import java.util.ArrayList;
import java.util.List;

/**
 * What the Lmv filters share: they take the current 16-bit image, ask for their settings (with a
 * preview of the current slice), and let ImageJ run them in place on the current slice (with
 * Undo) or, when asked, on every slice. The selection's bounding rectangle is the region, none
 * the whole image; ImageJ puts back what lies outside a selection of another shape. Esc, or a
 * change in the dialog during a preview, stops the work on the current slice and leaves it as it
 * was.
 *
 * @param <S> the settings the dialog gives, immutable
 */
abstract class LmvFilter<S> implements ExtendedPlugInFilter, DialogListener {
    static final String SAME_IMAGE = "same image";
    private static final int FLAGS = DOES_16 | SUPPORTS_MASKING;

    ImagePlus image;
    String command;
    // Read by the preview thread and the one that runs the filter, set by the dialog's.
    private volatile S settings;
    private volatile String problem;
    private int passes = 1;
    private int pass;

    @Override
    public int setup(String arg, ImagePlus imp) {
        image = imp;
        // Any type, and no image at all, gets as far as the dialog, which refuses all but 16-bit
        // images with the reason (ImageJ's own message would wait for a window in batch mode).
        return imp == null ? NO_IMAGE_REQUIRED : DOES_ALL | SUPPORTS_MASKING;
    }

    @Override
    public int showDialog(ImagePlus imp, String command, PlugInFilterRunner runner) {
        this.command = command;
        if (!usable(imp, command, "it filters the unsigned 16-bit samples of a raw colour-filter mosaic exactly")) {
            return DONE;
        }
        boolean macro = Macro.getOptions() != null;
        GenericDialog dialog = new GenericDialog(command);
        addFields(dialog, imp, macro);
        // This listener reads the fields first; the preview of ImageJ's runner follows only when they are valid.
        dialog.addDialogListener(this);
        dialog.addPreviewCheckbox(runner);
        dialog.addHelp(Help.html(command));
        dialog.showDialog();
        if (dialog.wasCanceled()) {
            return DONE;
        }
        // Closing the dialog, or a macro, has read the fields once more.
        if (problem != null) {
            error(command, problem);
            return DONE;
        }
        if (!macro) {
            remember(settings);
        }
        // Asks whether to process every slice (the macro key "stack"), and returns DOES_STACKS if so.
        return IJ.setupDialog(imp, FLAGS);
    }

    @Override
    public boolean dialogItemChanged(GenericDialog dialog, AWTEvent event) {
        try {
            settings = readFields(dialog, image);
            problem = null;
            return true;
        } catch (IllegalArgumentException e) {
            problem = e.getMessage();
            if (event != null) {
                IJ.showStatus(problem);
            }
            return false;
        }
    }

    @Override
    public void setNPasses(int passes) {
        this.passes = Math.max(passes, 1);
        pass = 0;
    }

    @Override
    public void run(ImageProcessor ip) {
        S current = settings;
        int before = pass++;
        Rectangle region = ip.getRoi().intersection(new Rectangle(ip.getWidth(), ip.getHeight()));
        if (region.isEmpty() || current == null) {
            return;
        }
        MosaicOperations.Monitor monitor = new MosaicOperations.Monitor() {
            @Override
            public boolean cancelled() {
                return IJ.escapePressed() || Thread.currentThread().isInterrupted();
            }

            @Override
            public void progress(double done) {
                IJ.showProgress((before + done) / passes);
            }
        };
        try {
            filter(current, (short[]) ip.getPixels(), ip.getWidth(), ip.getHeight(), region, monitor);
        } catch (IllegalArgumentException e) {
            error(command, e.getMessage());
        }
    }

    /**
     * Adds the fields of the dialog, each with a note beside or above it that says what it takes; a
     * macro's defaults are the built-in ones, else those last used in this session.
     */
    abstract void addFields(GenericDialog dialog, ImagePlus imp, boolean macro);

    /** Reads the fields in the order added; throws {@link IllegalArgumentException} with what is wrong. */
    abstract S readFields(GenericDialog dialog, ImagePlus imp);

    /** Keeps the settings as the defaults of the next dialog in this session. */
    abstract void remember(S settings);

    /** Filters one slice in place, watched by {@code monitor}; a stopped run changes nothing. */
    abstract void filter(S settings, short[] pixels, int width, int height, Rectangle region,
            MosaicOperations.Monitor monitor);

    /**
     * Whether the command can work on {@code imp}; if not, says why in an error message.
     * {@code purpose} says what the command does with the samples, for the message about the type.
     * The library's classes need Java 11, which ImageJ may not run on; a native library that
     * cannot load is named with its cause.
     */
    static boolean usable(ImagePlus imp, String command, String purpose) {
        if (imp == null) {
            error(command, command + " works on the current image, and no image is open.");
            return false;
        }
        if (javaFeatureVersion() < 11) {
            error(command, command + " needs ImageJ to run on Java 11 or later; this one runs on Java "
                    + System.getProperty("java.version") + ".");
            return false;
        }
        try {
            NativeLibrary.load();
        } catch (UnsatisfiedLinkError e) {
            error(command, command + " cannot load its native library: " + e.getMessage());
            return false;
        }
        if (imp.getType() != ImagePlus.GRAY16) {
            error(command, command + " works on 16-bit images: " + purpose + ".\n\"" + imp.getTitle() + "\" is "
                    + typeName(imp) + ".");
            return false;
        }
        return true;
    }

    /**
     * Reports a refusal or failure of {@code command}. In ImageJ's window (or a macro run from it)
     * this is ImageJ's error message, which also ends a running macro. A macro run by
     * {@code ImageJ -batch} has no window to show it in, and ImageJ would wait for a message
     * window that nobody can close: there the message goes to the standard error stream and the
     * process ends with status 1, so that the script that started it learns of the failure.
     */
    static void error(String command, String message) {
        if (commandLineBatch()) {
            System.err.println(command + ": " + message.replace('\n', ' '));
            System.err.flush();
            System.exit(1);
        }
        IJ.error(command, message);
    }

    /** Whether this is a macro run by {@code ImageJ -batch}: a command-line macro without ImageJ's window. */
    static boolean commandLineBatch() {
        ImageJ window = IJ.getInstance();
        return window == null && Prefs.commandLineMacro();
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

    /**
     * Adds the guide choice: the image itself or another open 16-bit image of its size;
     * {@code preferred} is chosen if it is among them.
     */
    static void addGuideChoice(GenericDialog dialog, ImagePlus imp, String preferred, String explanation) {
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
        dialog.addChoice("Guide", choices.toArray(new String[0]), choices.contains(preferred) ? preferred : SAME_IMAGE);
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
        String size = imp.getWidth() + " x " + imp.getHeight();
        if (guide == null) {
            throw new IllegalArgumentException("the guide \"" + choice + "\" is not open; it must be an open 16-bit"
                    + " image of " + size);
        }
        if (guide.getType() != ImagePlus.GRAY16) {
            throw new IllegalArgumentException("the guide \"" + choice + "\" is " + typeName(guide)
                    + "; it must be a 16-bit image of " + size);
        }
        if (guide.getWidth() != imp.getWidth() || guide.getHeight() != imp.getHeight()) {
            throw new IllegalArgumentException("the guide \"" + choice + "\" is " + guide.getWidth() + " x "
                    + guide.getHeight() + "; it must be a 16-bit image of " + size + ", the size of \""
                    + imp.getTitle() + "\"");
        }
        return (short[]) guide.getProcessor().getPixels();
    }

    /** An integer field with the note that explains it beside it. */
    static void addInteger(GenericDialog dialog, String label, int value, String explanation) {
        dialog.addNumericField(label, value, 0, 7, explanation);
    }

    /** The next integer field, which must lie within {@code min} … {@code max}. */
    static int nextInteger(GenericDialog dialog, String name, int min, int max) {
        double value = dialog.getNextNumber();
        String range = "a whole number from " + min + " to " + max;
        if (dialog.invalidNumber() || Double.isNaN(value)) {
            throw new IllegalArgumentException(name + " is not a number; it takes " + range);
        }
        if (value != Math.rint(value) || value < min || value > max) {
            throw new IllegalArgumentException(name + " must be " + range + "; it is " + format(value));
        }
        return (int) value;
    }

    /**
     * The note beside the choice or checkbox added last, which says what it takes. (Beside a text
     * field ImageJ would put it past the dialog's right edge: notes about those go above them.)
     */
    static void explain(GenericDialog dialog, String explanation) {
        dialog.addToSameRow();
        dialog.addMessage(explanation);
    }

    static String format(double value) {
        return value == Math.rint(value) && Math.abs(value) < 1e15 ? String.valueOf((long) value) : String.valueOf(value);
    }
}
