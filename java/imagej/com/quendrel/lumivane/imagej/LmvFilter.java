package com.quendrel.lumivane.imagej;

import com.quendrel.lumivane.NativeLibrary;
import com.quendrel.lumivane.Parameters;
import ij.IJ;
import ij.ImageJ;
import ij.ImagePlus;
import ij.Macro;
import ij.Prefs;
import ij.WindowManager;
import ij.gui.DialogListener;
import ij.gui.GenericDialog;
import ij.gui.MultiLineLabel;
import ij.plugin.filter.ExtendedPlugInFilter;
import ij.plugin.filter.PlugInFilterRunner;
import ij.process.ImageProcessor;
import java.awt.AWTEvent;
import java.awt.Component;
import java.awt.Label;
import java.awt.Rectangle;
import java.awt.TextField;
import java.awt.event.TextEvent;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * What the Lmv filters share: they take the current 16-bit image, ask for their settings (with a
 * preview of the current slice), and let ImageJ run them in place on the current slice (with
 * Undo) or, when asked, on every slice. The selection's bounding rectangle is the region, none
 * the whole image; ImageJ puts back what lies outside a selection of another shape. Esc, or a
 * change in the dialog during a preview, stops the work on the current slice and leaves it as it
 * was.
 *
 * <p>The preview never piles up work: it waits until typing pauses, every library call waits for
 * the one under way ({@link LibraryCalls}), and a preview estimated to take long starts only when
 * Preview itself is ticked. A preview that has finished for the values that OK reads is kept as
 * the result instead of being computed again.
 *
 * @param <S> the settings the dialog gives, immutable, equal when they give the same result
 */
abstract class LmvFilter<S> implements ExtendedPlugInFilter, DialogListener {
    static final String SAME_IMAGE = "same image";
    /** How long typing must pause before the preview starts. */
    static final long TYPING_PAUSE_MILLIS = 500;
    /** A preview estimated to take longer waits for Preview to be ticked. */
    static final double LONG_PREVIEW_SECONDS = 4;
    private static final int FLAGS = DOES_16 | SUPPORTS_MASKING;
    /** The width of the dialog's note, in characters; it has two lines. */
    private static final int NOTE_WIDTH = 64;

    ImagePlus image;
    String command;
    private GenericDialog dialog;
    private Component note;
    private String standingNote = "";
    // Read by the preview thread and the one that runs the filter, set by the dialog's.
    private volatile S settings;
    private volatile String problem;
    private volatile boolean dialogOpen;
    private volatile long lastTyped;
    private volatile boolean previewTicked;
    private volatile S previewed;
    private boolean statusShown;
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
        this.command = Help.name(command);
        if (!usable(imp, this.command, "it filters the unsigned 16-bit samples of a raw colour-filter mosaic exactly")) {
            return DONE;
        }
        boolean macro = Macro.getOptions() != null;
        dialog = new GenericDialog(this.command);
        addFields(dialog, imp, macro);
        standingNote = "Preview starts when typing pauses; one estimated over " + format(LONG_PREVIEW_SECONDS)
                + " s\nstarts only when Preview is ticked. Esc stops it.";
        dialog.addMessage(standingNote);
        note = dialog.getMessage();
        // This listener reads the fields first; the preview of ImageJ's runner follows only when they are valid.
        dialog.addDialogListener(this);
        dialog.addPreviewCheckbox(runner);
        dialog.addHelp(Help.html(this.command));
        dialogOpen = true;
        try {
            dialog.showDialog();
        } finally {
            dialogOpen = false;
        }
        if (dialog.wasCanceled()) {
            announceCallUnderWay(this.command, "Cancel");
            return DONE;
        }
        // Closing the dialog, or a macro, has read the fields once more.
        if (problem != null) {
            error(this.command, problem);
            return DONE;
        }
        if (!macro) {
            remember(settings, imp);
        }
        // Asks whether to process every slice (the macro key "stack"), and returns DOES_STACKS if so.
        int flags = IJ.setupDialog(imp, FLAGS);
        S shown = previewed;
        return shown != null && shown.equals(settings) ? flags | KEEP_PREVIEW : flags;
    }

    @Override
    public boolean dialogItemChanged(GenericDialog dialog, AWTEvent event) {
        if (event != null) {
            boolean preview = event.getSource() == dialog.getPreviewCheckbox();
            previewTicked = preview && dialog.getPreviewCheckbox().getState();
            if (event instanceof TextEvent) {
                lastTyped = System.nanoTime();
            }
        }
        try {
            settings = readFields(dialog, image);
            problem = null;
            if (statusShown) {
                IJ.showStatus("");
                statusShown = false;
            }
            showNote(fieldNote(dialog, settings));
            return true;
        } catch (IllegalArgumentException e) {
            problem = e.getMessage();
            if (event != null) {
                IJ.showStatus(command + ": " + shortly(problem));
                statusShown = true;
            }
            showNote(capitalized(problem));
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
        boolean preview = dialogOpen;
        S current = settings;
        int before = pass++;
        if (preview) {
            previewed = null;
            if (!typingPaused()) {
                return;
            }
        }
        Rectangle region = ip.getRoi().intersection(new Rectangle(ip.getWidth(), ip.getHeight()));
        if (region.isEmpty() || current == null) {
            return;
        }
        boolean asked = previewTicked;
        double[] skipped = {0};
        MosaicOperations.Monitor monitor = new MosaicOperations.Monitor() {
            @Override
            public boolean cancelled() {
                return IJ.escapePressed() || Thread.currentThread().isInterrupted();
            }

            @Override
            public void progress(double done) {
                IJ.showProgress((before + done) / passes);
            }

            @Override
            public boolean tooLong(double seconds) {
                if (preview && !asked && dialogOpen && seconds > LONG_PREVIEW_SECONDS) {
                    skipped[0] = seconds;
                    return true;
                }
                return false;
            }

            @Override
            public void waiting(double secondsLeft) {
                String text = secondsLeft < 0 ? "" : "Waiting for the library call under way to finish"
                        + (secondsLeft > 0 ? " (about " + seconds(secondsLeft) + " more)" : "") + ".";
                if (preview) {
                    showNote(text.isEmpty() ? standingNote : text);
                } else {
                    IJ.showStatus(text.isEmpty() ? command + "..." : command + ": " + text);
                }
            }
        };
        boolean done;
        try {
            done = filter(current, (short[]) ip.getPixels(), ip.getWidth(), ip.getHeight(), region, monitor);
        } catch (IllegalArgumentException e) {
            error(command, e.getMessage());
            return;
        }
        if (preview && skipped[0] > 0) {
            showNote("Preview not started: it would take about " + seconds(skipped[0])
                    + ".\nUntick and tick Preview to see it anyway.");
        } else if (preview && done) {
            previewed = current;
        } else if (!done && !preview && IJ.escapePressed()) {
            announceCallUnderWay(command, "Esc");
        }
    }

    /**
     * Waits, in a preview, until typing has paused for {@link #TYPING_PAUSE_MILLIS}; false if a
     * new value interrupted the wait (ImageJ's runner then starts the preview again).
     */
    private boolean typingPaused() {
        while (dialogOpen) {
            long left = TYPING_PAUSE_MILLIS - (System.nanoTime() - lastTyped) / 1_000_000;
            if (left <= 0) {
                return true;
            }
            try {
                Thread.sleep(Math.min(left, LibraryCalls.POLL_MILLIS));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return false;
            }
        }
        return true;
    }

    /** Shows {@code text} in the dialog's note, in two lines at most (empty: the standing note). */
    private void showNote(String text) {
        setNote(note, text == null || text.isEmpty() ? standingNote : text);
    }

    /**
     * Puts {@code text} into a dialog's note, {@code label} (the message that GenericDialog made
     * of a text of two lines), broken into its two lines.
     */
    static void setNote(Component label, String text) {
        String shown = wrapped(text, NOTE_WIDTH, 2);
        if (label instanceof MultiLineLabel) {
            ((MultiLineLabel) label).setText(shown);
        } else if (label instanceof Label) {
            ((Label) label).setText(shown.replace('\n', ' '));
        }
    }

    /**
     * What the note says while the fields are valid: nothing by default; a filter may say what a
     * value acts as.
     */
    String fieldNote(GenericDialog dialog, S settings) {
        return "";
    }

    /**
     * Adds the fields of the dialog, each with a note beside or above it that says what it takes; a
     * macro's defaults are the built-in ones, else those last used.
     */
    abstract void addFields(GenericDialog dialog, ImagePlus imp, boolean macro);

    /** Reads the fields in the order added; throws {@link IllegalArgumentException} with what is wrong. */
    abstract S readFields(GenericDialog dialog, ImagePlus imp);

    /** Keeps the settings as the defaults of the next dialog ({@link #recall}). */
    abstract void remember(S settings, ImagePlus imp);

    /** Filters one slice in place, watched by {@code monitor}; false if stopped, and then nothing changed. */
    abstract boolean filter(S settings, short[] pixels, int width, int height, Rectangle region,
            MosaicOperations.Monitor monitor);

    /**
     * After Cancel or Esc ({@code how}) while a call of the library runs apart: says in the status
     * bar, every second until it ends, that it finishes first and nothing new starts before.
     */
    static void announceCallUnderWay(String command, String how) {
        if (!LibraryCalls.busy()) {
            return;
        }
        String start = command + (how.equals("Esc") ? " INTERRUPTED" : " cancelled")
                + ": the library call under way finishes first";
        javax.swing.Timer timer = new javax.swing.Timer(1000, null);
        timer.addActionListener(e -> {
            if (LibraryCalls.busy()) {
                double left = LibraryCalls.secondsLeft();
                IJ.showStatus(start + (left > 0 ? " (about " + seconds(left) + " more)" : "")
                        + "; nothing new starts before.");
            } else {
                IJ.showStatus(command + ": the library call under way has finished.");
                timer.stop();
            }
        });
        timer.setInitialDelay(300);
        timer.start();
    }

    /** A time in seconds as a person reads it: "3 s", "2 min". */
    static String seconds(double seconds) {
        return seconds < 120 ? Math.max(1, Math.round(seconds)) + " s" : Math.round(seconds / 60) + " min";
    }

    /** The first clause of a message, for the status bar: up to its first ";" or ":". */
    static String shortly(String message) {
        int end = message.length();
        for (char c : new char[] {';', ':'}) {
            int at = message.indexOf(c);
            if (at > 0 && at < end) {
                end = at;
            }
        }
        return capitalized(message.substring(0, end)) + (end < message.length() ? " (see the dialog)" : "");
    }

    /** {@code text} broken at spaces into lines of at most {@code width}, at most {@code lines} of them. */
    static String wrapped(String text, int width, int lines) {
        List<String> out = new ArrayList<>();
        for (String paragraph : text.split("\n")) {
            StringBuilder line = new StringBuilder();
            for (String word : paragraph.split(" ")) {
                if (line.length() > 0 && line.length() + 1 + word.length() > width) {
                    out.add(line.toString());
                    line.setLength(0);
                }
                line.append(line.length() > 0 ? " " : "").append(word);
            }
            out.add(line.toString());
        }
        if (out.size() > lines) {
            List<String> kept = new ArrayList<>(out.subList(0, lines));
            String last = kept.get(lines - 1);
            kept.set(lines - 1, (last.length() > width - 1 ? last.substring(0, width - 1) : last) + "\u2026");
            out = kept;
        }
        return String.join("\n", out);
    }

    static String capitalized(String message) {
        return message.isEmpty() ? message : Character.toUpperCase(message.charAt(0)) + message.substring(1);
    }

    /** The value last kept under {@code key} ({@link #keep}), in ImageJ's preferences; else {@code fallback}. */
    static int recall(String key, int fallback) {
        double value = Prefs.get(PREFS + key, fallback);
        return value == Math.rint(value) && Math.abs(value) <= Integer.MAX_VALUE ? (int) value : fallback;
    }

    static String recall(String key, String fallback) {
        return Prefs.get(PREFS + key, fallback);
    }

    /**
     * Keeps a value in ImageJ's preferences, which the plugin's classes do not own: it survives
     * Help › Refresh Menus (which loads them anew) and, saved when ImageJ quits, the next session.
     */
    static void keep(String key, int value) {
        Prefs.set(PREFS + key, value);
    }

    static void keep(String key, String value) {
        Prefs.set(PREFS + key, value);
    }

    private static final String PREFS = "lmv.";

    /**
     * Whether the command can work on {@code imp}; if not, says why in an error message.
     * {@code purpose} says what the command does with the samples, for the message about the type.
     * The library's classes need Java 11, which ImageJ may not run on; a native library that
     * cannot load is named with its cause.
     */
    static boolean usable(ImagePlus imp, String command, String purpose) {
        if (imp == null) {
            error(command, "No image is open; the command works on the current image.");
            return false;
        }
        if (javaFeatureVersion() < 11) {
            error(command, "It needs ImageJ to run on Java 11 or later; this one runs on Java "
                    + System.getProperty("java.version") + ".");
            return false;
        }
        try {
            NativeLibrary.load();
        } catch (UnsatisfiedLinkError e) {
            error(command, "Its native library cannot be loaded: " + e.getMessage());
            return false;
        }
        if (imp.getType() != ImagePlus.GRAY16) {
            error(command, "It works on 16-bit images: " + purpose + ".\n\"" + imp.getTitle() + "\" is "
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
        String name = Help.name(command);
        String text = capitalized(message);
        if (commandLineBatch()) {
            System.err.println(name + ": " + text.replace('\n', ' '));
            System.err.flush();
            System.exit(1);
        }
        IJ.error(name, text);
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
     * {@code preferred} is chosen if it is among them. {@code longestLabel} is the longest label
     * of the dialog's fields, which sets where the controls start.
     */
    static void addGuideChoice(GenericDialog dialog, ImagePlus imp, String preferred, String explanation,
            String longestLabel) {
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
        explain(dialog, explanation, longestLabel);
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

    /** The next integer field, which must lie within {@code range}. */
    static int nextInteger(GenericDialog dialog, String name, Parameters.Range range) {
        return nextInteger(dialog, name, range.min, range.max);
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
     * The note under the choice added last, which says what it takes, where the controls start:
     * past the labels' column, as wide as {@code longestLabel} in ImageJ's dialog font. (Beside
     * the choice, ImageJ would put it in a column of its own at the dialog's right edge.)
     */
    static void explain(GenericDialog dialog, String explanation, String longestLabel) {
        dialog.setInsets(0, (int) Math.round(7.2 * longestLabel.length()) + 10, 0);
        dialog.addMessage(explanation);
    }

    static String format(double value) {
        return value == Math.rint(value) && Math.abs(value) < 1e15 ? String.valueOf((long) value) : String.valueOf(value);
    }
}
